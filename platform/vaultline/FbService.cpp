#include "FbService.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <stdexcept>

using namespace Firebird;

namespace vaultline {

namespace {

IMaster *master()
{
    return fb_get_master_interface();
}

QString statusText(const IStatus *status)
{
    char buffer[2048];
    master()->getUtilInterface()->formatStatus(buffer, sizeof(buffer), const_cast<IStatus *>(status));
    return QString::fromUtf8(buffer).trimmed();
}

// Holds a disposable Firebird object (status, builder) for one scope.
template <class T>
struct Disposer {
    T *p = nullptr;
    ~Disposer()
    {
        if (p)
            p->dispose();
    }
};

int vaxInteger(const unsigned char *p, int length)
{
    return isc_vax_integer(reinterpret_cast<const ISC_SCHAR *>(p), static_cast<short>(length));
}

}   // namespace

ServiceRoute routeOf(const QString &database)
{
    // "host:path" (a one-letter host would be a drive letter); a local path starts with "/".
    static const QRegularExpression serverForm(QStringLiteral("^([^/:\\\\]{2,}):(.+)$"));
    const auto m = serverForm.match(database);
    if (m.hasMatch())
        return {m.captured(1) + QStringLiteral(":service_mgr"), m.captured(2), true};
    return {QStringLiteral("service_mgr"), database, false};
}

bool isLocalHost(const QString &serviceName)
{
    const QString host = serviceName.section(QLatin1Char(':'), 0, 0).toLower();
    return host == QLatin1String("localhost") || host.startsWith(QLatin1String("127.")) || host == QLatin1String("::1");
}

bool isEngineConflict(const QString &error)
{
    return error.contains(QLatin1String("incompatible with current"), Qt::CaseInsensitive)
        || error.contains(QLatin1String("engine instance"), Qt::CaseInsensitive);
}

struct ServiceJob::Handles {
    IStatus *status = nullptr;
    IService *service = nullptr;
};

ServiceJob::ServiceJob(Action action, QString serviceName, QString databasePath, QString backupFile, bool replace,
                       QObject *parent)
    : QObject(parent), m_action(action), m_serviceName(std::move(serviceName)), m_databasePath(std::move(databasePath)),
      m_backupFile(std::move(backupFile)), m_replace(replace)
{
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &ServiceJob::poll);
}

ServiceJob::~ServiceJob()
{
    detach();
}

void ServiceJob::detach()
{
    m_timer.stop();
    if (!m_handles)
        return;
    if (m_handles->service) {
        // Releasing without a successful detach still frees the handle.
        ThrowStatusWrapper st(m_handles->status);
        try {
            m_handles->service->detach(&st);
            m_handles->service = nullptr;
        } catch (const FbException &) {
        }
        if (m_handles->service)
            m_handles->service->release();
    }
    if (m_handles->status)
        m_handles->status->dispose();
    delete m_handles;
    m_handles = nullptr;
}

void ServiceJob::start()
{
    m_running = true;
    m_handles = new Handles;
    m_handles->status = master()->getStatus();
    ThrowStatusWrapper st(m_handles->status);
    IUtil *util = master()->getUtilInterface();
    try {
        Disposer<IXpbBuilder> attach{util->getXpbBuilder(&st, IXpbBuilder::SPB_ATTACH, nullptr, 0)};
        attach.p->insertString(&st, isc_spb_user_name, serviceUser());
        attach.p->insertString(&st, isc_spb_password, servicePassword());
        IProvider *provider = master()->getDispatcher();
        const QByteArray service = m_serviceName.toUtf8();
        try {
            m_handles->service = provider->attachServiceManager(
                &st, service.constData(), attach.p->getBufferLength(&st), attach.p->getBuffer(&st));
        } catch (...) {
            provider->release();
            throw;
        }
        provider->release();

        const QByteArray db = m_databasePath.toUtf8();
        const QByteArray file = m_backupFile.toUtf8();
        Disposer<IXpbBuilder> spb{util->getXpbBuilder(&st, IXpbBuilder::SPB_START, nullptr, 0)};
        if (m_action == Action::Backup) {
            spb.p->insertTag(&st, isc_action_svc_backup);
            spb.p->insertString(&st, isc_spb_dbname, db.constData());
            spb.p->insertString(&st, isc_spb_bkp_file, file.constData());
            spb.p->insertTag(&st, isc_spb_verbose);
        } else {
            spb.p->insertTag(&st, isc_action_svc_restore);
            spb.p->insertString(&st, isc_spb_bkp_file, file.constData());
            spb.p->insertString(&st, isc_spb_dbname, db.constData());
            spb.p->insertInt(&st, isc_spb_options, m_replace ? isc_spb_res_replace : isc_spb_res_create);
            spb.p->insertTag(&st, isc_spb_verbose);
        }
        m_handles->service->start(&st, spb.p->getBufferLength(&st), spb.p->getBuffer(&st));
    } catch (const FbException &e) {
        const QString text = statusText(e.getStatus());
        // Let the caller connect first: report from the event loop.
        QTimer::singleShot(0, this, [this, text] { finish(false, text); });
        return;
    }
    m_timer.start();
}

void ServiceJob::cancel()
{
    m_running = false;
    detach();
}

void ServiceJob::poll()
{
    if (!m_handles || !m_handles->service)
        return;
    ThrowStatusWrapper st(m_handles->status);
    // Wait at most a second for a line, and hand the loop back after ~50 ms of lines.
    const unsigned char send[] = {isc_info_svc_timeout, 4, 0, 1, 0, 0, 0};
    const unsigned char receive[] = {isc_info_svc_line};
    unsigned char buffer[4096];
    QElapsedTimer clock;
    clock.start();
    try {
        while (clock.elapsed() < 50) {
            m_handles->service->query(&st, sizeof(send), send, sizeof(receive), receive, sizeof(buffer), buffer);
            bool timedOut = false;
            bool gotLine = false;
            bool unexpected = false;
            QString text;
            const unsigned char *p = buffer;
            const unsigned char *end = buffer + sizeof(buffer);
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
                    unexpected = true;
                    break;
                }
            }
            if (unexpected) {
                finish(false,
                       QStringLiteral("The service manager gave an answer that cannot be read (item %1)").arg(p[-1]));
                return;
            }
            if (timedOut && text.isEmpty())
                return;   // nothing yet; ask again at the next tick
            if (!gotLine || text.isEmpty()) {
                finish(true, QString());
                return;
            }
            emit line(text);
        }
    } catch (const FbException &e) {
        finish(false, statusText(e.getStatus()));
    }
}

void ServiceJob::finish(bool ok, const QString &error)
{
    if (!m_running)
        return;
    m_running = false;
    detach();
    emit finished(ok, error);
}

namespace {

// Owners for the reference-counted objects of one count: whatever ends the count (an error of
// the library or any other), the cursor is closed, the transaction rolled back, the attachment
// detached and each released. Cleaning up reports nothing: the first error is the one to tell.
struct CursorHolder {
    IResultSet *p = nullptr;
    ~CursorHolder()
    {
        if (!p)
            return;
        CheckStatusWrapper st(master()->getStatus());
        p->close(&st);
        if (st.getState() & IStatus::STATE_ERRORS)
            p->release();
        st.dispose();
    }
};

struct MetadataHolder {
    IMessageMetadata *p = nullptr;
    ~MetadataHolder()
    {
        if (p)
            p->release();
    }
};

struct TransactionHolder {
    ITransaction *p = nullptr;
    ~TransactionHolder()
    {
        if (!p)
            return;
        CheckStatusWrapper st(master()->getStatus());
        p->rollback(&st);
        if (st.getState() & IStatus::STATE_ERRORS)
            p->release();
        st.dispose();
    }
};

struct AttachmentHolder {
    IAttachment *p = nullptr;
    ~AttachmentHolder()
    {
        if (!p)
            return;
        CheckStatusWrapper st(master()->getStatus());
        p->detach(&st);
        if (st.getState() & IStatus::STATE_ERRORS)
            p->release();
        st.dispose();
    }
};

struct ProviderHolder {
    IProvider *p = master()->getDispatcher();
    ~ProviderHolder() { p->release(); }
};

}   // namespace

QList<TableCount> countRows(const QString &database)
{
    Disposer<IStatus> status{master()->getStatus()};
    ThrowStatusWrapper st(status.p);
    IUtil *util = master()->getUtilInterface();
    // Declared in the order of release: the attachment goes after its transaction and cursors.
    ProviderHolder provider;
    AttachmentHolder att;
    TransactionHolder tra;
    QList<TableCount> result;
    try {
        Disposer<IXpbBuilder> dpb{util->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0)};
        dpb.p->insertString(&st, isc_dpb_user_name, serviceUser());
        dpb.p->insertString(&st, isc_dpb_password, servicePassword());
        const QByteArray path = database.toUtf8();
        att.p = provider.p->attachDatabase(&st, path.constData(), dpb.p->getBufferLength(&st), dpb.p->getBuffer(&st));
        tra.p = att.p->startTransaction(&st, 0, nullptr);

        QStringList tables;
        {
            const char *sql =
                "select trim(rdb$relation_name) from rdb$relations "
                "where coalesce(rdb$system_flag, 0) = 0 and rdb$view_blr is null order by 1";
            CursorHolder rs{att.p->openCursor(&st, tra.p, 0, sql, 3, nullptr, nullptr, nullptr, nullptr, 0)};
            MetadataHolder meta{rs.p->getMetadata(&st)};
            std::vector<unsigned char> row(meta.p->getMessageLength(&st));
            const unsigned offset = meta.p->getOffset(&st, 0);
            const unsigned nullOffset = meta.p->getNullOffset(&st, 0);
            const unsigned type = meta.p->getType(&st, 0) & ~1u;
            const unsigned length = meta.p->getLength(&st, 0);
            while (rs.p->fetchNext(&st, row.data()) == IStatus::RESULT_OK) {
                if (*reinterpret_cast<short *>(&row[nullOffset]))
                    continue;
                if (type == SQL_VARYING) {
                    const auto size = *reinterpret_cast<unsigned short *>(&row[offset]);
                    tables << QString::fromUtf8(reinterpret_cast<const char *>(&row[offset + 2]), size);
                } else {
                    tables << QString::fromUtf8(reinterpret_cast<const char *>(&row[offset]), length).trimmed();
                }
            }
            rs.p->close(&st);
            rs.p = nullptr;
        }
        for (const QString &table : tables) {
            const QByteArray sql = QStringLiteral("select count(*) from \"%1\"")
                                       .arg(QString(table).replace(QLatin1Char('"'), QStringLiteral("\"\"")))
                                       .toUtf8();
            CursorHolder rs{
                att.p->openCursor(&st, tra.p, 0, sql.constData(), 3, nullptr, nullptr, nullptr, nullptr, 0)};
            MetadataHolder meta{rs.p->getMetadata(&st)};
            std::vector<unsigned char> row(meta.p->getMessageLength(&st));
            const unsigned offset = meta.p->getOffset(&st, 0);
            TableCount count{table, 0};
            if (rs.p->fetchNext(&st, row.data()) == IStatus::RESULT_OK)
                count.rows = *reinterpret_cast<ISC_INT64 *>(&row[offset]);
            rs.p->close(&st);
            rs.p = nullptr;
            result << count;
        }
        tra.p->commit(&st);
        tra.p = nullptr;
        att.p->detach(&st);
        att.p = nullptr;
    } catch (const FbException &e) {
        throw std::runtime_error(statusText(e.getStatus()).toStdString());
    }
    return result;
}

}   // namespace vaultline
