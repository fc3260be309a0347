#pragma once
// The daily layout of the backup folders beside a database, as the backup client names its
// backups: the folder "<database folder>Backups/Daily/<yyyy>/<mm-Mmm>" (Mmm: the abbreviated
// month name of the user's locale) and in it the file "<yymmddhhnnss>" of the moment (the
// component adds ".fbk"). Names only: nothing is created here.

#include <QChar>
#include <QDate>
#include <QDateTime>
#include <QString>

// databaseFolder ends in its separator (or is empty: the current folder); the result has no
// separator at its end. separator is the one of the host that holds the database ("/", or "\"
// for a Windows server).
QString dailyBackupFolder(const QString &databaseFolder, const QDate &day, QChar separator = QLatin1Char('/'));
QString dailyBackupFileName(const QDateTime &moment);   // "yymmddhhnnss"
