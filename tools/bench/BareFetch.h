#pragma once
// The floor of the loader's database work: the same statements fetched with a bare loop over the
// Firebird client (no layer): every row fetched, its texts decoded into QString.

#include <QString>
#include <QStringList>

// Attaches, runs each statement in one transaction fetching every row, detaches. Returns the
// number of rows fetched; raises EDatabaseError with the client's message.
qint64 bareFetch(const QString &database, const QStringList &statements);
