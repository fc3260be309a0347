/*
 * Drives Firebird's service manager and database API through fbclient's object interface.
 * ServiceSession attaches and starts a backup, a backup streamed to this program, or a restore;
 * its read or readData then polls the service one query at a time. runService and runBackupToFile
 * repeat those reads on the caller's thread until the end, while ServiceJob polls them from a
 * zero-interval QTimer and emits line and finished. countRows, dropDatabase and probeServerFolder
 * attach to databases directly. Each entry point turns an FbException into std::runtime_error
 * carrying the status text that IUtil formats.
 */
#include "FbService.h"

#include "FbHandles.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

using namespace Firebird;

namespace vaultline {

namespace {

IMaster *master()
{
    return fb_get_master_interface();
}

// formatStatus writes into a fixed 2048-byte buffer, so longer text is cut. Trailing newlines and
// spaces are trimmed.
QString statusText(const IStatus *status)
{
    char buffer[2048];
    master()->getUtilInterface()->formatStatus(buffer, sizeof(buffer), const_cast<IStatus *>(status));
    return QString::fromUtf8(buffer).trimmed();
}

// Integers in the service manager's answers are little-endian. isc_vax_integer reads length bytes
// at p in that order, whatever the host's byte order.
int vaxInteger(const unsigned char *p, int length)
{
    return isc_vax_integer(reinterpret_cast<const ISC_SCHAR *>(p), static_cast<short>(length));
}

}   // namespace

ServiceRoute routeOf(const QString &database)
{
    // "host:path" or "host/port:path" (a one-letter host would be a drive letter); a local path
    // starts with "/".
    static const QRegularExpression serverForm(QStringLiteral("^([^/:\\\\]{2,}(?:/[0-9]+)?):(.+)$"));
    const auto m = serverForm.match(database);
    if (m.hasMatch())
        return {m.captured(1) + QStringLiteral(":service_mgr"), m.captured(2), true};
    return {QStringLiteral("service_mgr"), database, false};
}

bool isLocalHost(const QString &serviceName)
{
    // "host:service_mgr" or "host/port:service_mgr"
    const QString host = serviceName.section(QLatin1Char(':'), 0, 0).section(QLatin1Char('/'), 0, 0).toLower();
    return host == QLatin1String("localhost") || host.startsWith(QLatin1String("127.")) || host == QLatin1String("::1");
}

bool isEngineConflict(const QString &error)
{
    // Recognised by substrings of the library's message text, ignoring case.
    return error.contains(QLatin1String("incompatible with current"), Qt::CaseInsensitive)
        || error.contains(QLatin1String("engine instance"), Qt::CaseInsensitive);
}

// Made anew on each start, so a run never inherits the status or service handle of an earlier one.
struct ServiceSession::Handles {
    fb::Unique<IStatus> status{master()->getStatus()};
    fb::Ref<IService> service;
};

ServiceSession::ServiceSession() = default;

ServiceSession::~ServiceSession()
{
    detach();
}

void ServiceSession::detach()
{
    // A call before start, or after an earlier detach, does nothing.
    if (!m_handles)
        return;
    if (m_handles->service) {
        // Releasing without a successful detach still frees the handle.
        ThrowStatusWrapper st(m_handles->status.get());
        try {
            m_handles->service->detach(&st);
            m_handles->service.release();   // the detach released it
        } catch (const FbException &) {
        }
    }
    // Dropping the handles frees the status object and, after a failed detach, the service handle
    // still held.
    m_handles.reset();
}

void ServiceSession::start(ServiceAction action, const QString &serviceName, const QString &databasePath,
                           const QString &backupFile, bool replace, const ServiceAccount &account)
{
    // A session may be started again: the previous run is detached first and fresh handles are
    // made.
    detach();
    m_handles = std::make_unique<Handles>();
    ThrowStatusWrapper st(m_handles->status.get());
    IUtil *util = master()->getUtilInterface();
    try {
        const QByteArray user = account.user.toUtf8();
        const QByteArray password = account.password.toUtf8();
        const fb::Unique<IXpbBuilder> attach(util->getXpbBuilder(&st, IXpbBuilder::SPB_ATTACH, nullptr, 0));
        attach->insertString(&st, isc_spb_user_name, user.constData());
        attach->insertString(&st, isc_spb_password, password.constData());
        const fb::Ref<IProvider> provider(master()->getDispatcher());
        const QByteArray service = serviceName.toUtf8();
        // On failure the status wrapper throws, so the service handle is set only once the attach
        // has succeeded.
        m_handles->service = fb::Ref<IService>(provider->attachServiceManager(
            &st, service.constData(), attach->getBufferLength(&st), attach->getBuffer(&st)));

        const QByteArray db = databasePath.toUtf8();
        const QByteArray file = backupFile.toUtf8();
        const fb::Unique<IXpbBuilder> spb(util->getXpbBuilder(&st, IXpbBuilder::SPB_START, nullptr, 0));
        if (action == ServiceAction::Backup) {
            spb->insertTag(&st, isc_action_svc_backup);
            spb->insertString(&st, isc_spb_dbname, db.constData());
            spb->insertString(&st, isc_spb_bkp_file, file.constData());
            spb->insertTag(&st, isc_spb_verbose);
        } else if (action == ServiceAction::BackupToClient) {
            // The data channel carries the backup itself: no progress lines beside it.
            spb->insertTag(&st, isc_action_svc_backup);
            spb->insertString(&st, isc_spb_dbname, db.constData());
            // "stdout" as the backup file makes the server send the backup through the service's
            // answers instead of writing a file on its own disk.
            spb->insertString(&st, isc_spb_bkp_file, "stdout");
        } else {
            spb->insertTag(&st, isc_action_svc_restore);
            spb->insertString(&st, isc_spb_bkp_file, file.constData());
            spb->insertString(&st, isc_spb_dbname, db.constData());
            // Without replace the restore creates the database and fails when the target already
            // exists.
            spb->insertInt(&st, isc_spb_options, replace ? isc_spb_res_replace : isc_spb_res_create);
            spb->insertTag(&st, isc_spb_verbose);
        }
        m_handles->service->start(&st, spb->getBufferLength(&st), spb->getBuffer(&st));
    } catch (const FbException &e) {
        // The text is formatted before detach, which destroys the session's handles and status.
        const std::string text = statusText(e.getStatus()).toStdString();
        detach();
        throw std::runtime_error(text);
    }
}

bool ServiceSession::read(int budgetMs, const std::function<void(const QString &)> &onLine)
{
    if (!m_handles || !m_handles->service)
        throw std::runtime_error("The service has not been started");
    ThrowStatusWrapper st(m_handles->status.get());
    // Wait at most a second for a line.
    const unsigned char send[] = {isc_info_svc_timeout, 4, 0, 1, 0, 0, 0};
    const unsigned char receive[] = {isc_info_svc_line};
    unsigned char buffer[4096];
    QElapsedTimer clock;
    clock.start();
    try {
        // One query per pass; the loop goes on only while lines keep coming and the budget lasts.
        while (clock.elapsed() < budgetMs) {
            m_handles->service->query(&st, sizeof(send), send, sizeof(receive), receive, sizeof(buffer), buffer);
            bool timedOut = false;
            bool gotLine = false;
            QString text;
            const unsigned char *p = buffer;
            const unsigned char *end = buffer + sizeof(buffer);
            // The answer is a run of items ended by isc_info_end. A line item carries a two-byte
            // length and then that many bytes of text; a timeout or not-ready item is read as a
            // single byte.
            while (p < end && *p != isc_info_end) {
                const unsigned char item = *p++;
                if (item == isc_info_svc_line) {
                    const int length = vaxInteger(p, 2);
                    p += 2;
                    text = QString::fromUtf8(reinterpret_cast<const char *>(p), length);
                    p += length;
                    gotLine = true;
                } else if (item == isc_info_svc_timeout || item == isc_info_data_not_ready) {
                    timedOut = true;
                } else {
                    // A truncated or unknown answer says nothing about the end of the job.
                    throw std::runtime_error(
                        QStringLiteral("The service manager gave an answer that cannot be read (item %1)")
                            .arg(item)
                            .toStdString());
                }
            }
            // Outcomes: a timeout with no text returns false, and the caller asks again. A line
            // item of length 0 with no timeout means the service has ended, so it returns true. A
            // non-empty line goes to onLine and the loop queries again.
            if (timedOut && text.isEmpty())
                return false;   // nothing yet; ask again
            if (!gotLine || text.isEmpty())
                return true;
            if (onLine)
                onLine(text);
        }
    } catch (const FbException &e) {
        throw std::runtime_error(statusText(e.getStatus()).toStdString());
    }
    // The budget ran out while lines were still coming, so the job has not finished.
    return false;
}

bool ServiceSession::readData(int budgetMs, const std::function<void(const char *, qsizetype)> &onData)
{
    if (!m_handles || !m_handles->service)
        throw std::runtime_error("The service has not been started");
    ThrowStatusWrapper st(m_handles->status.get());
    // Wait at most a second for data.
    const unsigned char send[] = {isc_info_svc_timeout, 4, 0, 1, 0, 0, 0};
    const unsigned char receive[] = {isc_info_svc_to_eof};
    std::vector<unsigned char> buffer(32768);
    QElapsedTimer clock;
    clock.start();
    try {
        while (clock.elapsed() < budgetMs) {
            m_handles->service->query(&st, sizeof(send), send, sizeof(receive), receive, unsigned(buffer.size()),
                                      buffer.data());
            bool more = false;   // not finished yet: data now, or later
            qsizetype got = 0;
            const unsigned char *p = buffer.data();
            const unsigned char *end = buffer.data() + buffer.size();
            // isc_info_truncated is taken, like a timeout or not-ready item, as a sign that more
            // is to come.
            while (p < end && *p != isc_info_end) {
                const unsigned char item = *p++;
                if (item == isc_info_svc_to_eof) {
                    // Both the two-byte length and the piece it announces must lie inside the
                    // buffer; a shortfall raises rather than handing over part of a piece.
                    if (end - p < 2)
                        throw std::runtime_error("The service manager sent a piece of the backup that is cut off");
                    const int length = vaxInteger(p, 2);
                    p += 2;
                    if (length > end - p)
                        throw std::runtime_error("The service manager sent a piece of the backup that is cut off");
                    if (length > 0 && onData)
                        onData(reinterpret_cast<const char *>(p), length);
                    got += length;
                    p += length;
                } else if (item == isc_info_truncated || item == isc_info_svc_timeout
                           || item == isc_info_data_not_ready) {
                    more = true;
                } else {
                    throw std::runtime_error(
                        QStringLiteral("The service manager gave an answer that cannot be read (item %1)")
                            .arg(item)
                            .toStdString());
                }
            }
            // Example: a to_eof item of length 0 with no timeout or truncated item ends the job. A
            // to_eof item of 32000 bytes keeps the loop reading even with no such item, since got
            // is nonzero.
            if (!more && got == 0)
                return true;   // nothing more will come: the service has finished
        }
    } catch (const FbException &e) {
        throw std::runtime_error(statusText(e.getStatus()).toStdString());
    }
    return false;
}

namespace {

// Attaches to (or, with pageSize, creates) a database with the account's user and password.
fb::Ref<IAttachment> openWithAccount(ThrowStatusWrapper &st, const QString &database, const ServiceAccount &account,
                                     int pageSize = 0)
{
    IUtil *util = master()->getUtilInterface();
    const fb::Unique<IXpbBuilder> dpb(util->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0));
    const QByteArray user = account.user.toUtf8();
    const QByteArray password = account.password.toUtf8();
    dpb->insertString(&st, isc_dpb_user_name, user.constData());
    dpb->insertString(&st, isc_dpb_password, password.constData());
    // A positive pageSize both sets the page size and selects createDatabase instead of
    // attachDatabase below.
    if (pageSize > 0)
        dpb->insertInt(&st, isc_dpb_page_size, pageSize);
    const fb::Ref<IProvider> provider(master()->getDispatcher());
    const QByteArray path = database.toUtf8();
    return fb::Ref<IAttachment>(
        pageSize > 0 ? provider->createDatabase(&st, path.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st))
                     : provider->attachDatabase(&st, path.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st)));
}

// Writes the whole piece to fd; raises std::runtime_error with the system's text.
void writeAll(int fd, const char *data, qsizetype size)
{
    // write may take only part of the piece. The loop moves on by what was written and retries on
    // EINTR, so an interrupting signal loses no bytes.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(QStringLiteral("The backup cannot be written: %1")
                                         .arg(QString::fromLocal8Bit(std::strerror(errno)))
                                         .toStdString());
        }
        data += n;
        size -= n;
    }
}

}   // namespace

void runBackupToFile(const QString &serviceName, const QString &databasePath, int fd, const ServiceAccount &account)
{
    // The session is local, so its destructor detaches whether the loop ends or a read throws.
    ServiceSession session;
    session.start(ServiceAction::BackupToClient, serviceName, databasePath, QString(), false, account);
    // readData returns false each time its one-second budget lapses; the empty body just asks
    // again until the service has finished.
    while (!session.readData(1000, [fd](const char *data, qsizetype size) { writeAll(fd, data, size); })) {
    }
}

void runService(ServiceAction action, const QString &serviceName, const QString &databasePath,
                const QString &backupFile, bool replace, const ServiceAccount &account,
                const std::function<void(const QString &)> &onLine)
{
    ServiceSession session;
    session.start(action, serviceName, databasePath, backupFile, replace, account);
    // Same loop for progress lines: each line goes to onLine as it arrives.
    while (!session.read(1000, onLine)) {
    }
}

ServiceJob::ServiceJob(Action action, QString serviceName, QString databasePath, QString backupFile, bool replace,
                       QObject *parent)
    : QObject(parent), m_action(action), m_serviceName(std::move(serviceName)), m_databasePath(std::move(databasePath)),
      m_backupFile(std::move(backupFile)), m_replace(replace)
{
    // An interval of 0 makes the timer fire once pending window events are handled, so poll runs
    // back to back while windows still get their events.
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &ServiceJob::poll);
}

ServiceJob::~ServiceJob()
{
    m_timer.stop();
    m_session.reset();
    // A job destroyed before finish closes the file without fsync and emits nothing.
    if (m_fd >= 0)
        ::close(m_fd);
}

void ServiceJob::writeTo(int fd)
{
    // A descriptor handed over earlier is closed, so the job owns only the last one.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

void ServiceJob::start()
{
    m_running = true;
    m_session = std::make_unique<ServiceSession>();
    try {
        // Checked inside the try so that a missing file is reported like any other failure to
        // start: through finished, from the event loop.
        if (m_action == Action::BackupToFile && m_fd < 0)
            throw std::runtime_error(
                QStringLiteral("No file was made for the backup %1").arg(m_backupFile).toStdString());
        const ServiceAction action = m_action == Action::Backup ? ServiceAction::Backup
            : m_action == Action::BackupToFile                  ? ServiceAction::BackupToClient
                                                                : ServiceAction::Restore;
        m_session->start(action, m_serviceName, m_databasePath, m_backupFile, m_replace);
    } catch (const std::runtime_error &e) {
        const QString text = QString::fromStdString(e.what());
        // Let the caller connect first: report from the event loop.
        QTimer::singleShot(0, this, [this, text] { finish(false, text); });
        return;
    }
    // The timer starts only after a successful start; poll then runs on every pass of the event
    // loop.
    m_timer.start();
}

void ServiceJob::cancel()
{
    // Clearing m_running makes any later finish return without emitting, including the single-shot
    // call queued by a failed start.
    m_running = false;
    m_timer.stop();
    m_session.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void ServiceJob::poll()
{
    // After cancel or finish the session is gone, so a timeout that was already queued does
    // nothing.
    if (!m_session)
        return;
    // Hand the loop back after ~50 ms of lines.
    try {
        // The budget is checked only between queries, so one poll lasts at least one query,
        // however long the server waits on it.
        const bool ended = m_action == Action::BackupToFile
            ? m_session->readData(50, [this](const char *data, qsizetype size) { writeAll(m_fd, data, size); })
            : m_session->read(50, [this](const QString &text) { emit line(text); });
        if (ended)
            finish(true, QString());
    } catch (const std::runtime_error &e) {
        finish(false, QString::fromStdString(e.what()));
    }
}

void ServiceJob::finish(bool ok, const QString &error)
{
    // Only the first finish counts. It stops the timer and detaches before the file is closed, so
    // nothing is written to it afterwards.
    if (!m_running)
        return;
    m_running = false;
    m_timer.stop();
    m_session.reset();
    QString failure = error;
    if (m_fd >= 0) {
        // The file is flushed and closed even when the job already failed. A flush or close error
        // turns a success into a failure that names the file; an earlier error keeps its own text.
        if ((::fsync(m_fd) != 0 || ::close(m_fd) != 0) && ok) {
            ok = false;
            failure = QStringLiteral("The backup file %1 cannot be written: %2")
                          .arg(m_backupFile, QString::fromLocal8Bit(std::strerror(errno)));
        }
        m_fd = -1;
    }
    emit finished(ok, failure);
}

QList<TableCount> countRows(const QString &database, const ServiceAccount &account)
{
    const fb::Unique<IStatus> status(master()->getStatus());
    ThrowStatusWrapper st(status.get());
    // Whatever ends the count (an error of the library or any other), letting go of the last
    // reference closes the cursor, rolls the transaction back and detaches. Declared in the
    // order of release: the attachment goes after its transaction and cursors.
    fb::Ref<IAttachment> att;
    fb::Ref<ITransaction> tra;
    QList<TableCount> result;
    try {
        att = openWithAccount(st, database, account);
        tra = fb::Ref<ITransaction>(att->startTransaction(&st, 0, nullptr));

        QStringList tables;
        {
            // System tables (nonzero flag) and views (those with view BLR) are left out; trim
            // removes the CHAR padding of relation names.
            const char *sql =
                "select trim(rdb$relation_name) from rdb$relations "
                "where coalesce(rdb$system_flag, 0) = 0 and rdb$view_blr is null order by 1";
            // The argument 3 is the SQL dialect of the statement.
            fb::Ref<IResultSet> rs(att->openCursor(&st, tra.get(), 0, sql, 3, nullptr, nullptr, nullptr, nullptr, 0));
            const fb::Ref<IMessageMetadata> meta(rs->getMetadata(&st));
            std::vector<unsigned char> row(meta->getMessageLength(&st));
            const unsigned offset = meta->getOffset(&st, 0);
            const unsigned nullOffset = meta->getNullOffset(&st, 0);
            // The low bit of a type marks a nullable column; masking it off leaves the base type,
            // SQL_VARYING or otherwise.
            const unsigned type = meta->getType(&st, 0) & ~1u;
            const unsigned length = meta->getLength(&st, 0);
            while (rs->fetchNext(&st, row.data()) == IStatus::RESULT_OK) {
                // A null name is skipped; its indicator is a short at its own offset.
                if (*reinterpret_cast<short *>(&row[nullOffset]))
                    continue;
                if (type == SQL_VARYING) {
                    // A VARCHAR holds a two-byte length followed by the bytes. A fixed-length CHAR
                    // is padded to its declared length, hence the trim below.
                    const auto size = *reinterpret_cast<unsigned short *>(&row[offset]);
                    tables << QString::fromUtf8(reinterpret_cast<const char *>(&row[offset + 2]), size);
                } else {
                    tables << QString::fromUtf8(reinterpret_cast<const char *>(&row[offset]), length).trimmed();
                }
            }
            rs->close(&st);
            rs.release();   // the close released it
        }
        for (const QString &table : tables) {
            // Double quotes inside a name are doubled, so it stays one quoted identifier: a table
            // a"b gives select count(*) from "a""b".
            const QByteArray sql = QStringLiteral("select count(*) from \"%1\"")
                                       .arg(QString(table).replace(QLatin1Char('"'), QStringLiteral("\"\"")))
                                       .toUtf8();
            fb::Ref<IResultSet> rs(
                att->openCursor(&st, tra.get(), 0, sql.constData(), 3, nullptr, nullptr, nullptr, nullptr, 0));
            const fb::Ref<IMessageMetadata> meta(rs->getMetadata(&st));
            std::vector<unsigned char> row(meta->getMessageLength(&st));
            const unsigned offset = meta->getOffset(&st, 0);
            TableCount count{table, 0};
            if (rs->fetchNext(&st, row.data()) == IStatus::RESULT_OK)
                count.rows = *reinterpret_cast<ISC_INT64 *>(&row[offset]);
            rs->close(&st);
            rs.release();
            result << count;
        }
        // All counts run in one transaction, committed only after every table has been counted.
        tra->commit(&st);
        tra.release();   // the commit released it
        att->detach(&st);
        att.release();   // the detach released it
    } catch (const FbException &e) {
        throw std::runtime_error(statusText(e.getStatus()).toStdString());
    }
    return result;
}

void dropDatabase(const QString &database, const ServiceAccount &account)
{
    const fb::Unique<IStatus> status(master()->getStatus());
    ThrowStatusWrapper st(status.get());
    fb::Ref<IAttachment> att;
    try {
        att = openWithAccount(st, database, account);
        att->dropDatabase(&st);
        att.release();   // the drop released it
    } catch (const FbException &e) {
        throw std::runtime_error(statusText(e.getStatus()).toStdString());
    }
}

QString probeServerFolder(const QString &host, const QString &folder, QChar separator, const ServiceAccount &account)
{
    const fb::Unique<IStatus> status(master()->getStatus());
    ThrowStatusWrapper st(status.get());
    QString name = folder;
    // The probe file gets a hidden name of the process id and the millisecond clock modulo a
    // billion, zero-padded to nine digits: a clock value ending in 123456 gives "000123456".
    if (!name.endsWith(separator))
        name += separator;
    name += QStringLiteral(".plimsoll-probe-%1-%2.fdb")
                .arg(::getpid())
                .arg(QDateTime::currentMSecsSinceEpoch() % 1000000000, 9, 10, QLatin1Char('0'));
    try {
        // Passing 4096 as pageSize makes openWithAccount create the database rather than attach.
        // Its creation by the server shows the server can write into the folder, and the drop
        // removes it again.
        fb::Ref<IAttachment> att = openWithAccount(st, host + QLatin1Char(':') + name, account, 4096);
        att->dropDatabase(&st);
        att.release();   // the drop released it
        return {};
    } catch (const FbException &e) {
        // Any failure, creating or dropping, comes back as the library's text instead of being
        // raised.
        return statusText(e.getStatus());
    }
}

}   // namespace vaultline
