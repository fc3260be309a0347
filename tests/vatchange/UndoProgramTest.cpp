// plimsoll-undo as the operator runs it: its command line, and a whole undo through the real
// backup component.
#include "UndoProgram.h"
#include "UndoFixture.h"

#include "ShopMaker.h"
#include "TempRegistry.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <ostream>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Ran {
    int code = -1;
    QString out, err;
};

Ran runUndo(const QStringList &arguments)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Without a runtime folder Qt warns on standard error, which the program must keep clean.
    static QTemporaryDir runtime;
    if (env.value(QStringLiteral("XDG_RUNTIME_DIR")).isEmpty())
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PLIMSOLL_UNDO), arguments);
    Ran r;
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

struct ArgumentsCase {
    const char *name;
    QStringList arguments;
    const char *error;   // "" when the arguments are good
    bool help = false;
    const char *file = "";
    const char *database = "";
    bool dryRun = false;
};

void PrintTo(const ArgumentsCase &c, std::ostream *os)
{
    *os << c.name;
}

class UndoArguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(UndoArguments, AreReadOrRefused)
{
    const ArgumentsCase &c = GetParam();
    const UndoCommand command = parseUndoArguments(c.arguments);
    EXPECT_EQ(command.error.toStdString(), c.error);
    EXPECT_EQ(command.help, c.help);
    if (!*c.error && !c.help) {
        EXPECT_EQ(command.options.auditFile.toStdString(), c.file);
        EXPECT_EQ(command.options.database.toStdString(), c.database);
        EXPECT_EQ(command.options.dryRun, c.dryRun);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, UndoArguments,
    ::testing::Values(
        ArgumentsCase{"FileOnly", {"run.csv"}, "", false, "run.csv"},
        ArgumentsCase{"AllOptions",
                      {"--dry-run", "--database", "host:/srv/a.fdb", "run.csv"},
                      "",
                      false,
                      "run.csv",
                      "host:/srv/a.fdb",
                      true},
        ArgumentsCase{"DatabaseWithEquals", {"run.csv", "--database=/srv/a.fdb"}, "", false, "run.csv", "/srv/a.fdb"},
        ArgumentsCase{"FileStartingWithADash", {"--", "-odd.csv"}, "", false, "-odd.csv"},
        ArgumentsCase{"UnknownOptionBeforeHelp", {"--bogus", "--help"}, "unknown option '--bogus'"},
        ArgumentsCase{"Help", {"run.csv", "--help"}, "", true}, ArgumentsCase{"ShortHelp", {"-h"}, "", true},
        ArgumentsCase{"UnknownOption", {"--force", "run.csv"}, "unknown option '--force'"},
        ArgumentsCase{"NoFile", {"--dry-run"}, "the audit file to undo is missing"},
        ArgumentsCase{"TwoFiles", {"a.csv", "b.csv"}, "", false, "a.csv"},
        ArgumentsCase{"TwoFilesOnOneDatabase",
                      {"--database", "/srv/a.fdb", "a.csv", "b.csv"},
                      "--database goes with one audit file, not 2"},
        ArgumentsCase{"OneFileTwice", {"a.csv", "./a.csv"}, "the audit file ./a.csv is given twice"},
        ArgumentsCase{"AtNoTime",
                      {"--at", "midnight", "a.csv"},
                      "--at: 'midnight' is no date and time; write it as 2023-01-01 00:00 (this machine's local "
                      "time) or with an offset from UTC, as 2023-01-01T00:00+01:00"},
        ArgumentsCase{"DatabaseWithoutValue", {"run.csv", "--database"}, "--database needs a value"},
        ArgumentsCase{"DatabaseEmpty", {"--database=", "run.csv"}, "--database needs a value"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(UndoProgram, HelpAndBadArgumentsFollowTheCommandLineRules)
{
    const Ran help = runUndo({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out, undoUsage());
    EXPECT_EQ(help.err, "");

    for (const QStringList &bad : {QStringList{"--bogus", "run.csv"}, QStringList{}, QStringList{"a.csv", "a.csv"},
                                   QStringList{"run.csv", "--database"}}) {
        const Ran r = runUndo(bad);
        EXPECT_EQ(r.code, 2) << bad.join(' ').toStdString();
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.startsWith("plimsoll-undo: ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("Try 'plimsoll-undo --help'")) << r.err.toStdString();
    }
}

// A listener on 127.0.0.1 that counts who connects to it (and lets each go at once).
class Listener {
public:
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_fd, 8);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(m_fd); }
    int port() const { return m_port; }
    // Connections taken so far (each closed at once).
    int accepted()
    {
        for (int fd; (fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            ::close(fd);
            ++m_accepted;
        }
        return m_accepted;
    }

private:
    int m_fd = -1;
    int m_port = 0;
    int m_accepted = 0;
};

// An audit file that someone else could have written says which database root connects to and
// what it writes there: refused before any connection, a dry run too. The same file trusted is
// read and its database contacted (the listener sees it), which shows the test can tell.
TEST(UndoProgram, AnAuditFileOthersCouldHaveWrittenConnectsNowhere)
{
    TempRegistry registry;
    Listener listener;
    QTemporaryDir folder;
    const QString file = folder.filePath("VatChange-20230101-000000-000.csv");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("run,2023-01-01T00:00:00.000,database,127.0.0.1/%1:/x.fdb,target_vat_id,7\n"
                           "table,key,vat_before,purch_vat_before,vat_after\n"
                           "TBL_DEPARTMENTS,3,1,1,7\ncommitting,2023-01-01T00:00:01.000\n"
                           "complete,2023-01-01T00:00:02.000\n")
                .arg(listener.port())
                .toUtf8());
    f.close();
    for (const mode_t mode : {mode_t(0666), mode_t(0620)}) {
        ::chmod(QFile::encodeName(file).constData(), mode);
        for (const QStringList &args : {QStringList{"--dry-run", file}, QStringList{file}}) {
            const Ran r = runUndo(args);
            EXPECT_EQ(r.code, 2) << r.out.toStdString() << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(
                QStringLiteral("The audit file %1 is not used: the file %1 can be written by").arg(file)))
                << r.err.toStdString();
        }
    }
    if (::geteuid() == 0) {
        ::chmod(QFile::encodeName(file).constData(), 0644);
        const passwd *nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        ASSERT_EQ(::chown(QFile::encodeName(file).constData(), nobody->pw_uid, gid_t(-1)), 0);
        const Ran r = runUndo({"--dry-run", file});
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains(QStringLiteral("the file %1 belongs to nobody").arg(file))) << r.err.toStdString();
        ASSERT_EQ(::chown(QFile::encodeName(file).constData(), ::geteuid(), gid_t(-1)), 0);
    }
    EXPECT_EQ(listener.accepted(), 0) << "an untrusted audit file made the undo connect";

    // Trusted, the same file leads to its database: the listener takes the connection and drops it.
    ::chmod(QFile::encodeName(file).constData(), 0600);
    QProcess trusted;
    trusted.start(QStringLiteral(PLIMSOLL_UNDO), {QStringLiteral("--dry-run"), file});
    ASSERT_TRUE(trusted.waitForStarted(10000));
    QElapsedTimer clock;
    clock.start();
    while (listener.accepted() == 0 && clock.elapsed() < 30000)
        QThread::msleep(20);
    EXPECT_GE(listener.accepted(), 1) << "the trusted file's database was never contacted";
    EXPECT_TRUE(trusted.waitForFinished(60000));
}

// The whole program on a shop registered with the real backup component.
using UndoProgramRun = UndoFixture;

TEST_F(UndoProgramRun, PutsTheChangeBackAfterABackupByTheComponent)
{
    shop::RegistrySpec reg;
    reg.localPath = shop.path();
    reg.serverPath = shop.path();
    shop::writeRegistry(reg);
    const QString file = commitChange();
    conx.Close();   // the embedded engine: the program needs the database to itself

    const Ran r = runUndo({file});
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(allRows(shop.path()), beforeChange);
    EXPECT_TRUE(shop.triggerActive());
    EXPECT_TRUE(r.out.contains("\nRestored: 44 rows\n")) << r.out.toStdString();

    // The backup the component made beside the database, and the undo's own audit file.
    const QString backupFile = r.out.section("\nBackup: ", 1).section('\n', 0, 0);
    EXPECT_TRUE(backupFile.startsWith(shop.folder() + "/Backups/Daily/")) << backupFile.toStdString();
    EXPECT_TRUE(backupFile.endsWith(".fbk"));
    EXPECT_GT(QFileInfo(backupFile).size(), 0);
    const QString audit = r.out.section("\nAudit file: ", 1).section('\n', 0, 0);
    EXPECT_EQ(readVatAudit(audit).headerValue("undo_of"), file);
    QFile::remove(audit);   // written beside the program
}

// --json: what each undo did, for a program that reads it; a run undone before is told apart from
// one whose rows were changed since. --list --json: the audit files of the log folder.
TEST_F(UndoProgramRun, SaysInJsonWhatItDidAndListsTheAuditFiles)
{
    shop::RegistrySpec reg;
    reg.localPath = shop.path();
    reg.serverPath = shop.path();
    shop::writeRegistry(reg);
    const QString file = commitChange();
    conx.Close();
    const auto json = [](const Ran &r) { return QJsonDocument::fromJson(r.out.toUtf8()).object(); };

    const Ran dry = runUndo({"--json", "--dry-run", file});
    ASSERT_EQ(dry.code, 0) << dry.out.toStdString() << dry.err.toStdString();
    const QJsonObject wouldUndo = json(dry).value("undo").toArray().at(0).toObject();
    EXPECT_EQ(wouldUndo.value("outcome").toString(), "dry-run");
    EXPECT_EQ(wouldUndo.value("restored").toInt(), 44);
    EXPECT_EQ(wouldUndo.value("dry_run").toBool(), true);

    const Ran undone = runUndo({"--json", file});
    ASSERT_EQ(undone.code, 0) << undone.out.toStdString() << undone.err.toStdString();
    const QJsonObject first = json(undone).value("undo").toArray().at(0).toObject();
    EXPECT_EQ(first.value("outcome").toString(), "restored");
    EXPECT_EQ(first.value("restored").toInt(), 44);
    EXPECT_EQ(first.value("exit_code").toInt(), 0);
    EXPECT_EQ(first.value("audit_file").toString(), QFileInfo(file).absoluteFilePath());
    EXPECT_EQ(first.value("database").toString(), shop.path());
    EXPECT_FALSE(first.value("already_undone").toBool());
    EXPECT_TRUE(first.value("left_alone").toArray().isEmpty());
    EXPECT_TRUE(first.value("backup").toString().startsWith(shop.folder() + "/Backups/Daily/"));
    const QString undoAudit = first.value("audit").toString();
    EXPECT_EQ(readVatAudit(undoAudit).headerValue("undo_of"), file);
    EXPECT_EQ(allRows(shop.path()), beforeChange);

    // Again: nothing left to restore, because every row holds what it held before the run.
    const Ran again = runUndo({"--json", file});
    EXPECT_EQ(again.code, 2);
    const QJsonObject second = json(again).value("undo").toArray().at(0).toObject();
    EXPECT_EQ(second.value("outcome").toString(), "nothing-changed");
    EXPECT_TRUE(second.value("already_undone").toBool());
    EXPECT_EQ(second.value("left_alone").toArray().size(), 44);

    // A product changed since (another code than before and after): not undone before, and left
    // alone.
    {
        VatAuditRow row;
        for (const VatAuditRow &r : readVatAudit(file).rows)
            if (r.row.table == VatTable::Products)
                row = r;
        qint32 other = 1;
        while (row.before.vat == VatCode::of(other) || row.after.vat == VatCode::of(other))
            ++other;
        execOn(shop.path(),
               QStringLiteral("update TBL_PRODUCTS set VAT_ID = %1 where SID = %2").arg(other).arg(row.row.id));
    }
    const Ran changedSince = runUndo({"--json", file});
    EXPECT_EQ(changedSince.code, 2);
    EXPECT_FALSE(json(changedSince).value("undo").toArray().at(0).toObject().value("already_undone").toBool());

    // The audit files of this database in the program's log folder: its undo (the run's own is in
    // the test's log folder).
    const Ran listed = runUndo({"--list", "--json", "--database", shop.path()});
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    QStringList files;
    for (const QJsonValue &v : json(listed).value("audit_files").toArray()) {
        const QJsonObject o = v.toObject();
        EXPECT_EQ(o.value("database").toString(), shop.path());
        EXPECT_EQ(o.value("ending").toString(), "complete");
        EXPECT_EQ(o.value("rows").toInt(), 44);
        EXPECT_EQ(o.value("undo_of").toString(), file);
        files << o.value("file").toString();
    }
    EXPECT_EQ(files, QStringList{undoAudit});
    const Ran text = runUndo({"--list", "--database", shop.path()});
    EXPECT_EQ(text.code, 0);
    EXPECT_TRUE(text.out.startsWith("FILE\tRUN TIME\tDATABASE\tROWS\tENDING\n")) << text.out.toStdString();
    EXPECT_EQ(runUndo({"--list", file}).code, 2);
    QFile::remove(undoAudit);
}

}   // namespace
