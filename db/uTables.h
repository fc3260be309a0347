#pragma once
#include <QString>
#include <QtGlobal>

class TFDQuery;

// "select <column> from <table> where <keyColumn> = :<keyColumn>": the first column of the first
// row as text, "" when no row matches. The SQL text is logged at level 32.
QString lookupValue(TFDQuery &statement, const QString &table, const QString &keyColumn, const QString &column,
                    qint64 keyValue);

// The VAT code of type 2 valid on 2022-12-31; 0 when none. Leaves the statement's result open.
qint32 lookupTargetVatCode(TFDQuery &statement);

// Connection defaults of the back-office database.
inline constexpr const char *kTargetVatDate = "2022-12-31";
