#pragma once
// A backup or restore run by the Firebird Services API (fbclient's object interface), polled
// from a timer on the GUI thread so that windows stay live: each tick reads the service's
// progress lines (one per query) until an empty line says it has finished.

#include "ProductAccount.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

namespace vaultline {

// Where a database is reached: a local path through the embedded service manager, or
// "host:path" through the server on host.
struct ServiceRoute {
    QString serviceName;    // "service_mgr" or "host:service_mgr"
    QString databasePath;   // the path the service sees
    bool viaServer = false;
};
ServiceRoute routeOf(const QString &database);

// A path the service manager of a server sees for a file on this machine.
bool isLocalHost(const QString &serviceName);

class ServiceJob : public QObject {
    Q_OBJECT
public:
    enum class Action { Backup, Restore };

    ServiceJob(Action action, QString serviceName, QString databasePath, QString backupFile, bool replace,
               QObject *parent = nullptr);
    ~ServiceJob() override;

    // Starts the service; a failure to start is reported through finished().
    void start();
    // Stops polling and detaches; finished() is not sent.
    void cancel();
    bool running() const { return m_running; }

signals:
    void line(const QString &text);
    void finished(bool ok, const QString &error);

private:
    void poll();
    void finish(bool ok, const QString &error);
    void detach();

    Action m_action;
    QString m_serviceName;
    QString m_databasePath;
    QString m_backupFile;
    bool m_replace;
    QTimer m_timer;
    bool m_running = false;
    struct Handles;
    std::unique_ptr<Handles> m_handles;
};

// Text of an error of the client library that shows the database already opened by another
// engine instance (a server holds it): the embedded service cannot work on it.
bool isEngineConflict(const QString &error);

// Opens a database, counts the rows of its user tables; returns the number of user tables, or
// raises std::runtime_error with the library's text.
struct TableCount {
    QString table;
    qint64 rows = 0;
};
QList<TableCount> countRows(const QString &database);

// The one account the component uses towards the service manager and the databases: the
// product's.
inline const char *serviceUser()
{
    return product::kDatabaseUser;
}
inline const char *servicePassword()
{
    return product::kDatabasePassword;
}

}   // namespace vaultline
