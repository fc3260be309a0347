#pragma once
// What the operator reads when the shop's database cannot be opened: the database, the cause in
// words (the file missing, the login refused, the server not reached, the database shut down)
// and the client library's own message below it.

#include "Errors.h"

#include <QString>

QString databaseOpenFailureText(const QString &database, const EDatabaseError &error);

// The database file does not exist (as its host says): no server or login is to blame, and trying
// again later finds it missing all the same.
bool databaseFileMissing(const EDatabaseError &error);
