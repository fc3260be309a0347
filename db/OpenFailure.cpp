/*
 * Turns an EDatabaseError raised while opening the shop's database into text for the operator. The
 * text gives the database string, a cause chosen from the error code, and the client library's
 * formatted message. Codes outside the listed ones get a general cause.
 */
#include "OpenFailure.h"

#include <ibase.h>

namespace {

// For example, "C:\shop.fdb" has its colon at 1 and "shop.fdb" has none (-1), so both count as
// local, while "srv:/data/shop.fdb" has it at 3 and counts as going through a server.
bool viaServer(const QString &database)
{
    // "host:path", "host/port:path", "inet://..."; a single letter before the colon is a drive.
    const qsizetype colon = database.indexOf(u':');
    return colon > 1;
}

QString causeOf(const QString &database, const EDatabaseError &error)
{
    switch (error.errorCode()) {
    case isc_io_error:
        // errorOf in FbClient.cpp sets fileNotFound only for isc_io_error, when the host said that
        // no such file or path exists.
        return databaseFileMissing(error) ? QStringLiteral("the database file does not exist")
                                          : QStringLiteral("the database file cannot be opened");
    case isc_login:
        return QStringLiteral("the database refused the login of the back-office account");
    case isc_network_error:
    case isc_net_connect_err:
        return QStringLiteral(
            "the database server cannot be reached (is it running, and is the name in ServerPath "
            "right?)");
    case isc_bad_db_format:
        return QStringLiteral("the file is not a Firebird database of a version this program can open");
    case isc_shutdown:
    case isc_shutinprog:
        return QStringLiteral("the database is shut down");
    case isc_no_priv:
        return QStringLiteral("the back-office account has no right to open it");
    case isc_lock_conflict:
    case isc_unavailable:
        // The same two codes are worded by where the database lives, so a local file reads as held
        // exclusively by another program.
        return viaServer(database) ? QStringLiteral("the database server cannot open it now")
                                   : QStringLiteral("it is in use by another program that keeps it to itself");
    default:
        return QStringLiteral("the database reported an error");
    }
}

}   // namespace

bool databaseFileMissing(const EDatabaseError &error)
{
    return error.errorCode() == isc_io_error && error.fileNotFound();
}

QString databaseOpenFailureText(const QString &database, const EDatabaseError &error)
{
    // The three-argument arg fills %1 to %3 in a single pass, so a '%' inside the database name or
    // the message is not substituted again.
    return QStringLiteral(
               "Plimsoll cannot open the shop's database:\r\n%1\r\n\r\nThe cause: %2.\r\n\r\nDatabase message:\r\n%3")
        .arg(database, causeOf(database, error), error.message());
}
