/*
 * Scans SQL text character by character, stepping over quoted strings, quoted identifiers and
 * comments through one shared helper. firstKeyword yields the first word after blanks, opening
 * parentheses and comments, and isDdl matches that word against a fixed list. parseSql leaves such
 * statements untouched. For an EXECUTE BLOCK it rewrites only the part before AS; for any other
 * statement it rewrites the whole text, turning each ":NAME" into "?" and recording which distinct
 * name each marker stands for.
 */
#include "SqlText.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

bool isNameStart(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

bool isNameChar(QChar c)
{
    // Digits and "$" are accepted only after the first character, so ":1" is no parameter.
    return isNameStart(c) || (c >= u'0' && c <= u'9') || c == u'$';
}

// Skips a quoted run or a comment starting at i; returns the position after it, or i when
// nothing is skipped there.
qsizetype skipQuotedOrComment(const QString &s, qsizetype i)
{
    const qsizetype n = s.size();
    const QChar c = s[i];
    if (c == u'\'' || c == u'"') {
        qsizetype j = i + 1;
        while (j < n) {
            if (s[j] == c) {
                // A doubled quote stays inside the run, so 'it''s' is skipped as one string.
                if (j + 1 < n && s[j + 1] == c) {   // doubled quote inside the quotes
                    j += 2;
                    continue;
                }
                return j + 1;
            }
            ++j;
        }
        // An unclosed quote runs to the end of the text.
        return n;
    }
    if (c == u'-' && i + 1 < n && s[i + 1] == u'-') {
        const qsizetype j = s.indexOf(u'\n', i + 2);
        // The line comment's newline is skipped with it; without a newline the comment runs to the
        // end.
        return j < 0 ? n : j + 1;
    }
    if (c == u'/' && i + 1 < n && s[i + 1] == u'*') {
        const qsizetype j = s.indexOf(QStringLiteral("*/"), i + 2);
        return j < 0 ? n : j + 2;
    }
    return i;
}

}   // namespace

QString firstKeyword(const QString &sql)
{
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        // Opening parentheses are passed over, so "(select 1 from T)" yields SELECT.
        if (sql[i].isSpace() || sql[i] == u'(') {
            ++i;
            continue;
        }
        // Only '-' and '/' can start a comment here. A leading quote is not skipped, so text
        // starting with one yields an empty keyword.
        const qsizetype j = (sql[i] == u'-' || sql[i] == u'/') ? skipQuotedOrComment(sql, i) : i;
        if (j != i) {
            i = j;
            continue;
        }
        break;
    }
    qsizetype end = i;
    while (end < n && isNameChar(sql[end]))
        ++end;
    // For "  -- note\n  select *" this returns "SELECT".
    return sql.mid(i, end - i).toUpper();
}

bool isDdl(const QString &sql)
{
    static const QStringList kDdl = {QStringLiteral("ALTER"),    QStringLiteral("CREATE"),  QStringLiteral("DROP"),
                                     QStringLiteral("RECREATE"), QStringLiteral("DECLARE"), QStringLiteral("COMMENT"),
                                     QStringLiteral("GRANT"),    QStringLiteral("REVOKE")};
    // The match is exact on the upper-cased first word, so CREATEX does not count.
    return kDdl.contains(firstKeyword(sql));
}

namespace {

// Appends sql[from, to) to parsed with every ":NAME" outside quotes and comments replaced by "?".
void rewriteParameters(const QString &sql, qsizetype from, qsizetype to, ParsedSql &parsed)
{
    qsizetype i = from;
    while (i < to) {
        // Clamped to `to`, so a run crossing the boundary is not copied past it.
        const qsizetype skipped = std::min(skipQuotedOrComment(sql, i), to);
        if (skipped != i) {
            parsed.text += QStringView(sql).mid(i, skipped - i);
            i = skipped;
            continue;
        }
        const QChar c = sql[i];
        // A colon followed by no name start, as in "::" or ":1", is copied unchanged.
        if (c == u':' && i + 1 < to && isNameStart(sql[i + 1])) {
            qsizetype end = i + 1;
            while (end < to && isNameChar(sql[end]))
                ++end;
            const QString name = sql.mid(i + 1, end - i - 1);
            int index = -1;
            for (int k = 0; k < parsed.names.size(); ++k) {
                // Names repeat case-insensitively. ":Id ... :ID" gives markers 0 and 0, and names
                // keeps the first spelling, "Id".
                if (parsed.names[k].compare(name, Qt::CaseInsensitive) == 0) {
                    index = k;
                    break;
                }
            }
            if (index < 0) {
                index = int(parsed.names.size());
                parsed.names.append(name);
            }
            parsed.markers.push_back(index);
            parsed.text += u'?';
            i = end;
            continue;
        }
        parsed.text += c;
        ++i;
    }
}

// Where the body of an EXECUTE BLOCK starts: at the word AS outside its parameter lists, quotes
// and comments (the text's end when there is none).
qsizetype blockBodyStart(const QString &sql, qsizetype from)
{
    const qsizetype n = sql.size();
    int depth = 0;
    qsizetype i = from;
    while (i < n) {
        const qsizetype skipped = skipQuotedOrComment(sql, i);
        if (skipped != i) {
            i = skipped;
            continue;
        }
        const QChar c = sql[i];
        // Depth counts parentheses, so an AS inside the parameter list is not taken as the body's
        // start.
        if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            --depth;
        } else if (isNameStart(c)) {
            qsizetype end = i + 1;
            while (end < n && isNameChar(sql[end]))
                ++end;
            // Whole words only, of exactly two letters: ASC, ALIAS or HAS never match.
            if (depth == 0 && end - i == 2 && sql.mid(i, 2).compare(QLatin1String("AS"), Qt::CaseInsensitive) == 0)
                return i;
            i = end;
            continue;
        }
        ++i;
    }
    return n;
}

}   // namespace

ParsedSql parseSql(const QString &sql)
{
    ParsedSql parsed;
    if (isDdl(sql)) {
        // DDL is kept verbatim, with no names and no markers.
        parsed.text = sql;
        return parsed;
    }
    static const QRegularExpression kExecuteBlock(QStringLiteral("^\\s*execute\\s+block\\b"),
                                                  QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch block = kExecuteBlock.match(sql);
    if (block.hasMatch()) {
        // The block's input parameters take their values from the statement's parameters; its
        // body is left as it is.
        parsed.text.reserve(sql.size());
        // "execute block (K integer = :K) as begin ... :K; end" becomes "execute block (K integer
        // = ?) as begin ... :K; end", with names [K] and markers [0].
        const qsizetype body = blockBodyStart(sql, block.capturedEnd());
        rewriteParameters(sql, 0, body, parsed);
        parsed.text += QStringView(sql).mid(body);
        return parsed;
    }
    parsed.text.reserve(sql.size());
    rewriteParameters(sql, 0, sql.size(), parsed);
    return parsed;
}
