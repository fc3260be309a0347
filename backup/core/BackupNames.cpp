/*
 * Builds the names of the daily backup layout from a database folder and a date or a moment. Each
 * month folder pairs the zero-padded month number with the locale's short month name.
 */
#include "BackupNames.h"

#include <QLocale>

QString dailyBackupFolder(const QString &databaseFolder, const QDate &day, QChar separator)
{
    const QString month = QStringLiteral("%1-%2")
                              .arg(day.month(), 2, 10, QLatin1Char('0'))
                              .arg(QLocale().monthName(day.month(), QLocale::ShortFormat));
    return databaseFolder + QStringLiteral("Backups") + separator + QStringLiteral("Daily") + separator
        + QString::number(day.year()).rightJustified(4, QLatin1Char('0')) + separator + month;
}

QString dailyBackupFileName(const QDateTime &moment)
{
    return moment.toString(QStringLiteral("yyMMddHHmmss"));
}
