/*
 * Builds one Firebird execute block that runs a parameterised statement once for each row, each
 * row with its own copies of the named parameters.
 */
#include "VatUpdateBlock.h"

#include "SqlText.h"

QString vatUpdateBlockSQL(const QString &statement, int rows)
{
    const ParsedSql parsed = parseSql(statement);
    QString header, body;
    for (int row = 0; row < rows; ++row) {
        // For row 1 and name ID, the header declares "ID_1 integer = :ID_1" and the body uses
        // ":ID_1".
        const QString suffix = u'_' + QString::number(row);
        for (const QString &name : parsed.names) {
            if (!header.isEmpty())
                header += QStringLiteral(", ");
            header += name + suffix + QStringLiteral(" integer = :") + name + suffix;
        }
        // The statement as it is, each "?" the parameter it stood for, of this row.
        size_t marker = 0;
        for (const QChar c : parsed.text) {
            // Markers map each "?" in order to an index into names; any "?" beyond them is kept as
            // written.
            if (c == u'?' && marker < parsed.markers.size())
                body += u':' + parsed.names[parsed.markers[marker++]] + suffix;
            else
                body += c;
        }
        body += QStringLiteral(";\n");
    }
    return QStringLiteral("execute block (") + header + QStringLiteral(")\nas begin\n") + body + QStringLiteral("end");
}
