#pragma once
// Reading SQL texts the way the statement object needs them: ":NAME" parameters rewritten to
// positional "?" markers, and the statements that change metadata recognised.

#include <QString>
#include <QStringList>
#include <vector>

struct ParsedSql {
    QString text;               // the text with every parameter replaced by "?"
    QStringList names;          // distinct parameter names, in order of first appearance
    std::vector<int> markers;   // for each "?" in text, the index of its name in names
};

// Parameters are a colon followed by a name (letters, digits, "_", "$"), outside quoted strings
// ('…'), quoted identifiers ("…"), line comments (--) and block comments (/* */). A name that
// repeats is one parameter (compared ignoring case). The bodies of data-definition statements
// and of EXECUTE BLOCK use ":name" for their own variables and are left as they are; the input
// parameters of an EXECUTE BLOCK, before its AS, take parameters as any statement does:
// "execute block (K integer = :K) as begin delete from T where ID = :K; end".
ParsedSql parseSql(const QString &sql);

// The first word of the statement, upper-cased, after blanks and comments ("SELECT", "ALTER" …).
QString firstKeyword(const QString &sql);

// A statement that changes metadata (ALTER, CREATE, DROP, RECREATE, COMMENT, GRANT, REVOKE …).
bool isDdl(const QString &sql);
