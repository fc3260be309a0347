#pragma once
// The VAT codes of given rows as the database holds them, read set-based: a fixed number of keys
// per statement (one prepared statement for every chunk), or one pass over the whole table when
// many of its rows are wanted.

#include "VatRows.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <optional>

class TFDQuery;

// The codes of the rows of one table whose keys are ids (each key once; wanted holds the same
// keys). A key without a row is missing from the result. With differingFrom, only the rows whose
// codes are not that code (the server compares). Raises EDatabaseError.
QHash<qint32, VatCodes> readVatCodes(TFDQuery &q, VatTable table, const QList<qint32> &ids, const QSet<qint32> &wanted,
                                     std::optional<qint32> differingFrom = std::nullopt);
