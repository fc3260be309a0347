/*
 * Builds and searches an index of the selection store's keys, with one folded line per product.
 * fold lowers the case, drops accents and spells out letters that have no decomposition. The
 * constructor writes each indexed key into m_text as "<sid> <description>\n" in UTF-8. Alongside
 * it, it records each line's start in m_starts and its key id in m_keyIds. find folds the query
 * into words and scans the whole text for the longest word. It maps each hit to its line by binary
 * search over m_starts, then looks for the remaining words only within that line.
 */
#include "ProductFinder.h"

#include "SelectionStore.h"
#include "uUtils.h"

#include <algorithm>
#include <cstring>

namespace {

// These three categories are the combining marks that NFKD splits accents into.
bool isMark(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
        || category == QChar::Mark_Enclosing;
}

// Folded letters that have no decomposition, as they are typed without their accent.
const char *spelt(char16_t c)
{
    switch (c) {
    case u'ß':
        return "ss";
    case u'æ':
        return "ae";
    case u'œ':
        return "oe";
    case u'ø':
        return "o";
    case u'ł':
        return "l";
    case u'đ':
        return "d";
    case u'þ':
        return "th";
    case u'ı':
        return "i";
    case u'‘':
    case u'’':
    case u'‚':
    case u'′':
        return "'";
    case u'“':
    case u'”':
    case u'„':
    case u'″':
        return "\"";
    default:
        return nullptr;
    }
}

// Pure ASCII text has nothing to decompose or spell out, so fold lower-cases it directly. For
// example, "Cafe" becomes "cafe".
bool isAscii(QStringView text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

const char *findIn(const char *from, const char *to, const QByteArray &needle)
{
    // An empty needle, or a range shorter than the needle, gives null without calling memmem.
    if (needle.isEmpty() || to - from < needle.size())
        return nullptr;
    return static_cast<const char *>(memmem(from, size_t(to - from), needle.constData(), size_t(needle.size())));
}

}   // namespace

QString TProductFinder::fold(QStringView text)
{
    if (isAscii(text))
        return text.toString().toLower();
    // NFKD splits "é" into "e" plus a combining accent, and the loop drops the accent, so "Café"
    // becomes "cafe".
    const QString decomposed = text.toString().normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (isMark(c))
            continue;
        const QString lower = QString(c).toCaseFolded();
        for (const QChar l : lower) {
            if (const char *s = spelt(l.unicode()))
                folded += QLatin1String(s);
            else
                folded += l;
        }
    }
    return folded;
}

qint32 skuOfKey(const QString &key)
{
    // The SKU is the text before the first "_". A token that is not a number gives 0.
    return qint32(textToInt64(tokenAt(0, key, QStringLiteral("_")), 0));
}

QString descriptionOfKey(const QString &key)
{
    const qsizetype cut = key.indexOf(QLatin1Char('_'));
    // A key with no "_" has an empty description. For example, "12_Red_Wine" gives "Red_Wine".
    return cut < 0 ? QString() : key.mid(cut + 1);
}

TProductFinder::TProductFinder(const TSelectionStore &store)
{
    const int count = store.keyCount();
    m_starts.reserve(size_t(count));
    m_keyIds.reserve(size_t(count));
    m_text.reserve(qsizetype(count) * 32);
    for (int id = 0; id < count; ++id) {
        // Skipped keys make a line's position differ from its key id, which is why m_keyIds maps
        // each line back to its key.
        if (store.sectionsOfKey(id).isEmpty())
            continue;
        const QString key = store.keyText(id);
        const qsizetype cut = key.indexOf(QLatin1Char('_'));
        // The SID and the description are folded separately and joined by a space. For example,
        // "12_Café" becomes "12 cafe".
        QString line = cut < 0
            ? fold(key)
            : fold(QStringView(key).left(cut)) + QLatin1Char(' ') + fold(QStringView(key).mid(cut + 1));
        // One line per product: a line break inside a description would split it.
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        // The starts rise with each line, which find's upper_bound relies on.
        m_starts.push_back(m_text.size());
        m_keyIds.push_back(id);
        m_text += line.toUtf8();
        m_text += '\n';
    }
}

TProductFinder::Matches TProductFinder::find(const QString &query, qsizetype limit) const
{
    Matches result;
    QList<QByteArray> words;
    for (const QString &word : fold(query).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        words.append(word.toUtf8());
    if (words.isEmpty() || m_keyIds.empty())
        return result;
    // The longest word is the rarest, as a rule: it is searched for through the whole text and
    // the others only within the lines it is found in.
    std::stable_sort(words.begin(), words.end(),
                     [](const QByteArray &a, const QByteArray &b) { return a.size() > b.size(); });
    const char *const begin = m_text.constData();
    const char *const end = begin + m_text.size();
    const char *at = begin;
    // Each pass finds the next occurrence of the longest word anywhere in the text. The search
    // resumes at the end of that hit's line.
    while (const char *hit = findIn(at, end, words.first())) {
        // The line of the hit, and where it ends.
        const auto next = std::upper_bound(m_starts.begin(), m_starts.end(), qsizetype(hit - begin));
        const size_t line = size_t(next - m_starts.begin()) - 1;
        const char *lineStart = begin + m_starts[line];
        const char *lineEnd = static_cast<const char *>(std::memchr(hit, '\n', size_t(end - hit)));
        if (!lineEnd)
            lineEnd = end;
        bool all = true;
        for (qsizetype w = 1; w < words.size() && all; ++w)
            all = findIn(lineStart, lineEnd, words[w]) != nullptr;
        if (all) {
            // Only the first `limit` key ids are kept, but total counts every matching line.
            if (result.total < limit)
                result.keyIds.append(m_keyIds[line]);
            ++result.total;
        }
        at = lineEnd;
    }
    return result;
}
