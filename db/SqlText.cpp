#include "SqlText.h"

#include <QRegularExpression>

namespace {

bool isNameStart(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

bool isNameChar(QChar c)
{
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
                if (j + 1 < n && s[j + 1] == c) {   // doubled quote inside the quotes
                    j += 2;
                    continue;
                }
                return j + 1;
            }
            ++j;
        }
        return n;
    }
    if (c == u'-' && i + 1 < n && s[i + 1] == u'-') {
        const qsizetype j = s.indexOf(u'\n', i + 2);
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
        if (sql[i].isSpace() || sql[i] == u'(') {
            ++i;
            continue;
        }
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
    return sql.mid(i, end - i).toUpper();
}

bool isDdl(const QString &sql)
{
    static const QStringList kDdl = {QStringLiteral("ALTER"),    QStringLiteral("CREATE"),  QStringLiteral("DROP"),
                                     QStringLiteral("RECREATE"), QStringLiteral("DECLARE"), QStringLiteral("COMMENT"),
                                     QStringLiteral("GRANT"),    QStringLiteral("REVOKE")};
    return kDdl.contains(firstKeyword(sql));
}

ParsedSql parseSql(const QString &sql)
{
    ParsedSql parsed;
    static const QRegularExpression kExecuteBlock(QStringLiteral("^\\s*execute\\s+block\\b"),
                                                  QRegularExpression::CaseInsensitiveOption);
    if (isDdl(sql) || kExecuteBlock.match(sql).hasMatch()) {
        parsed.text = sql;
        return parsed;
    }

    const qsizetype n = sql.size();
    parsed.text.reserve(n);
    qsizetype i = 0;
    while (i < n) {
        const qsizetype skipped = skipQuotedOrComment(sql, i);
        if (skipped != i) {
            parsed.text += QStringView(sql).mid(i, skipped - i);
            i = skipped;
            continue;
        }
        const QChar c = sql[i];
        if (c == u':' && i + 1 < n && isNameStart(sql[i + 1])) {
            qsizetype end = i + 1;
            while (end < n && isNameChar(sql[end]))
                ++end;
            const QString name = sql.mid(i + 1, end - i - 1);
            int index = -1;
            for (int k = 0; k < parsed.names.size(); ++k) {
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
    return parsed;
}
