#pragma once
// A backup or restore run by the Firebird Services API (fbclient's object interface): a session
// that starts the service and reads its progress lines (one per query) until an empty line says
// it has finished. A backup may also come to this program as a stream of data ("stdout" on the
// server's side) that the program writes into a file of its own: the server then writes no file
// at all, so it needs no folder of ours that it may write. The component's controls poll it from a timer on the GUI
// thread so that windows stay live (ServiceJob); a program without a window runs it to its end (runService).

#include "ProductAccount.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace vaultline {

// The account towards the service manager and the databases.
struct ServiceAccount {
    QString user = QString::fromLatin1(product::kDatabaseUser);
    QString password = QString::fromLatin1(product::kDatabasePassword);
};

// BackupToClient: the backup's bytes are sent to this program (read them with readData).
enum class ServiceAction { Backup, Restore, BackupToClient };

// One service run: attach to the service manager and start the action, then read its lines.
// Errors are raised as std::runtime_error with the client library's text.
class ServiceSession {
public:
    ServiceSession();
    ~ServiceSession();   // detaches
    ServiceSession(const ServiceSession &) = delete;
    ServiceSession &operator=(const ServiceSession &) = delete;

    // restore: replace an existing database (else create a new one).
    void start(ServiceAction action, const QString &serviceName, const QString &databasePath, const QString &backupFile,
               bool replace, const ServiceAccount &account = {});
    // Reads the service's lines for about budgetMs (each query waits at most a second for one);
    // true once the service has finished.
    bool read(int budgetMs, const std::function<void(const QString &)> &onLine);
    // BackupToClient: reads the backup's bytes for about budgetMs, handing each piece to onData;
    // true once the service has finished (and every byte was handed over).
    bool readData(int budgetMs, const std::function<void(const char *, qsizetype)> &onData);
    void detach();

private:
    struct Handles;
    std::unique_ptr<Handles> m_handles;
};

// Runs the action to its end on this thread; raises std::runtime_error when it fails.
void runService(ServiceAction action, const QString &serviceName, const QString &databasePath,
                const QString &backupFile, bool replace, const ServiceAccount &account = {},
                const std::function<void(const QString &)> &onLine = {});

// Runs a backup to its end on this thread, its bytes written to the open file fd (which the
// program made, so the server writes no file of its own); raises std::runtime_error.
void runBackupToFile(const QString &serviceName, const QString &databasePath, int fd,
                     const ServiceAccount &account = {});

// Where a database is reached: a local path through the embedded service manager, or
// "host:path" (also "host/port:path") through the server on host.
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
    // BackupToFile: the backup comes to this program, which writes it into the file handed over
    // with writeTo (made by the caller in its folder, exclusively, never through a link; the server
    // writes no file); backupFile then only names it.
    enum class Action { Backup, Restore, BackupToFile };

    ServiceJob(Action action, QString serviceName, QString databasePath, QString backupFile, bool replace,
               QObject *parent = nullptr);
    ~ServiceJob() override;

    // BackupToFile: the file the backup goes into; the job closes it.
    void writeTo(int fd);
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

    Action m_action;
    QString m_serviceName;
    QString m_databasePath;
    QString m_backupFile;
    bool m_replace;
    QTimer m_timer;
    bool m_running = false;
    std::unique_ptr<ServiceSession> m_session;
    int m_fd = -1;   // BackupToFile: the file being written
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
QList<TableCount> countRows(const QString &database, const ServiceAccount &account = {});

// Drops a database (its file goes, also on a server's disk); raises std::runtime_error.
void dropDatabase(const QString &database, const ServiceAccount &account = {});

// Whether the server of host ("shop01", "shop01/3051") can write a file into folder (as that host
// sees it): a small database is made there under a name of its own and dropped again. Empty when
// it can; otherwise the server's answer.
QString probeServerFolder(const QString &host, const QString &folder, QChar separator,
                          const ServiceAccount &account = {});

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
