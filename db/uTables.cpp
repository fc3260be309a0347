/*
 * Single-row lookups on a statement the caller reuses: each closes whatever result the statement
 * still holds before setting its SQL.
 */
#include "uTables.h"

#include "FDConnection.h"
#include "uLog.h"

QString lookupValue(TFDQuery &statement, const QString &table, const QString &keyColumn, const QString &column,
                    qint64 keyValue)
{
    statement.Close();
    const QString sql = QStringLiteral("select ") + column + QStringLiteral(" from ") + table
        + QStringLiteral(" where ") + keyColumn + QStringLiteral(" = :") + keyColumn;
    statement.setSQL(sql);
    statement.setParamInt(0, static_cast<qint32>(static_cast<quint32>(static_cast<quint64>(keyValue))));
    writeLog(sql, 32);
    statement.Open();
    // No matching row gives a null QString.
    QString result = statement.Eof() ? QString() : statement.fieldAsText(0);
    // Closed again so the statement is free for the next lookup.
    statement.Close();
    return result;
}

qint32 lookupTargetVatCode(TFDQuery &statement)
{
    statement.Close();
    statement.setSQL(
        QStringLiteral("select VAT_ID from TBL_VAT_CODES where VAT_TYPE = 2 and :D1 between VALID_FROM and VALID_TO"));
    statement.setParamText(0, QString::fromLatin1(kTargetVatDate));
    statement.Open();
    // The result stays open; the next use of the statement closes it first.
    return statement.Eof() ? 0 : statement.fieldAsInt(0);
}
