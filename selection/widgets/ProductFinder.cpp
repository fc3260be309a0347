#include "ProductFinder.h"

#include "SelectionStore.h"
#include "uUtils.h"

#include <algorithm>
#include <cstring>

namespace {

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

const char *findIn(const char *from, const char *to, const QByteArray &needle)
{
    if (needle.isEmpty() || to - from < needle.size())
        return nullptr;
    return static_cast<const char *>(memmem(from, size_t(to - from), needle.constData(), size_t(needle.size())));
}

}   // namespace

namespace {

// One character folded: decomposed (NFKD), its combining marks dropped, case folded, and the
// letters without a decomposition spelt out; as UTF-8.
QByteArray foldedChar(QStringView c)
{
    const QString decomposed = c.toString().normalized(QString::NormalizationForm_KD);
    QString folded;
    for (const QChar d : decomposed) {
        if (isMark(d))
            continue;
        for (const QChar l : QString(d).toCaseFolded()) {
            if (const char *s = spelt(l.unicode()))
                folded += QLatin1String(s);
            else
                folded += l;
        }
    }
    return folded.toUtf8();
}

// The folded form of the characters below U+3000 (Latin, Greek, Cyrillic, punctuation ...),
// made once: folding a shop's descriptions then costs a table look-up per character.
constexpr char16_t kTableEnd = 0x3000;

const std::vector<QByteArray> &foldTable()
{
    static const std::vector<QByteArray> table = [] {
        std::vector<QByteArray> t(kTableEnd);
        for (char16_t c = 0; c < kTableEnd; ++c) {
            const QChar ch(c);
            t[c] = ch.isSurrogate() ? QByteArray() : foldedChar(QStringView(&ch, 1));
        }
        return t;
    }();
    return table;
}

// Appends the folded text to `to` as UTF-8.
void foldInto(QStringView text, QByteArray &to)
{
    const std::vector<QByteArray> *table = nullptr;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            to.append(char(c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c));
            continue;
        }
        if (c < kTableEnd) {
            if (!table)
                table = &foldTable();
            to.append((*table)[c]);
            continue;
        }
        // Above the table: a character (a surrogate pair counts as one) folded on its own.
        const qsizetype n = QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        to.append(foldedChar(text.mid(i, n)));
        i += n - 1;
    }
}

}   // namespace

QString TProductFinder::fold(QStringView text)
{
    QByteArray folded;
    foldInto(text, folded);
    return QString::fromUtf8(folded);
}

qint32 skuOfKey(const QString &key)
{
    return qint32(textToInt64(tokenAt(0, key, QStringLiteral("_")), 0));
}

TProductFinder::Keys TProductFinder::keysOf(const TSelectionStore &store)
{
    Keys keys;
    const int count = store.keyCount();
    keys.reserve(size_t(count));
    for (int id = 0; id < count; ++id)
        if (store.sectionCountOfKey(id) > 0)
            keys.emplace_back(id, store.keyText(id));
    return keys;
}

TProductFinder::TProductFinder(const Keys &keys)
{
    m_starts.reserve(keys.size());
    m_keyIds.reserve(keys.size());
    m_text.reserve(qsizetype(keys.size()) * 32);
    for (const auto &[id, key] : keys) {
        const qsizetype cut = key.indexOf(QLatin1Char('_'));
        const qsizetype start = m_text.size();
        m_starts.push_back(start);
        m_keyIds.push_back(id);
        if (cut < 0) {
            foldInto(key, m_text);
        } else {
            foldInto(QStringView(key).left(cut), m_text);
            m_text += ' ';
            foldInto(QStringView(key).mid(cut + 1), m_text);
        }
        // One line per product: a line break inside a description would split it.
        for (qsizetype i = start; i < m_text.size(); ++i)
            if (m_text.at(i) == '\n')
                m_text[i] = ' ';
        m_text += '\n';
    }
}

bool TProductFinder::lineHasAll(size_t line, const QList<QByteArray> &words, qsizetype from) const
{
    const char *const begin = m_text.constData() + m_starts[line];
    // The line without its line break.
    const char *const end = m_text.constData() + (line + 1 < m_starts.size() ? m_starts[line + 1] : m_text.size()) - 1;
    for (qsizetype w = from; w < words.size(); ++w)
        if (!findIn(begin, end, words[w]))
            return false;
    return true;
}

TProductFinder::Lines TProductFinder::scan(const QList<QByteArray> &words) const
{
    // The first word (the longest: the rarest, as a rule) is searched for through the whole text,
    // the others only in the lines it is found in.
    Lines lines;
    const QByteArray &anchor = words.first();
    const char *const begin = m_text.constData();
    const char *const end = begin + m_text.size();
    const size_t count = m_starts.size();
    size_t line = 0;
    const char *at = begin;
    while (at < end) {
        const char *hit = anchor.size() == 1 ? static_cast<const char *>(std::memchr(at, anchor[0], size_t(end - at)))
                                             : findIn(at, end, anchor);
        if (!hit)
            break;
        // Hits come in order: the line of this one is found by walking on from the last.
        const qsizetype offset = hit - begin;
        while (line + 1 < count && m_starts[line + 1] <= offset)
            ++line;
        if (lineHasAll(line, words, 1))
            lines.push_back(int(line));
        if (line + 1 >= count)
            break;
        at = begin + m_starts[++line];
    }
    return lines;
}

TProductFinder::Lines TProductFinder::narrow(const Lines &from, const QList<QByteArray> &words) const
{
    Lines lines;
    for (const int line : from)
        if (lineHasAll(size_t(line), words, 0))
            lines.push_back(line);
    return lines;
}

TProductFinder::Matches TProductFinder::find(const QString &query, qsizetype limit) const
{
    Matches result;
    const QString folded = fold(query).simplified();
    QList<QByteArray> words;
    for (const QString &word : folded.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        words.append(word.toUtf8());
    if (words.isEmpty() || m_keyIds.empty())
        return result;
    std::stable_sort(words.begin(), words.end(),
                     [](const QByteArray &a, const QByteArray &b) { return a.size() > b.size(); });

    // Every word of an earlier query whose text begins this one lies within a word of this one:
    // this query's lines are among that one's.
    const Earlier *base = nullptr;
    for (const Earlier &e : m_earlier)
        if (folded.startsWith(e.words) && (!base || e.words.size() > base->words.size()))
            base = &e;
    Lines lines;
    if (base && base->words == folded)
        lines = base->lines;
    else
        lines = base ? narrow(base->lines, words) : scan(words);
    // Kept: the queries on the way to this one.
    std::erase_if(m_earlier, [&](const Earlier &e) { return !folded.startsWith(e.words) || e.words == folded; });
    m_earlier.push_back({folded, lines});

    result.total = qsizetype(lines.size());
    for (size_t i = 0; i < lines.size() && qsizetype(i) < limit; ++i)
        result.keyIds.append(m_keyIds[size_t(lines[i])]);
    return result;
}

TProductIndex::~TProductIndex()
{
    if (m_building.valid())
        m_building.wait();
}

void TProductIndex::build(const TSelectionStore &store)
{
    forget();
    // The texts are copied here, on the caller's thread; the thread folds its own copies.
    m_building = std::async(std::launch::async,
                            [keys = TProductFinder::keysOf(store)] { return std::make_unique<TProductFinder>(keys); });
}

const TProductFinder &TProductIndex::finder(const TSelectionStore &store)
{
    if (m_building.valid())
        m_finder = m_building.get();
    if (!m_finder)
        m_finder = std::make_unique<TProductFinder>(store);
    return *m_finder;
}

void TProductIndex::forget()
{
    if (m_building.valid())
        m_building.wait();
    m_building = {};
    m_finder.reset();
}
