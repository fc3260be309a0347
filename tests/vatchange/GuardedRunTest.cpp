// What the one guarded run promises every program that changes a shop, tried with the programs
// themselves on real shops: another Plimsoll is found before anything is read, mended or backed
// up, whatever way the database is reached; SIGTERM on the command line ends the run with every
// shop all-or-nothing, its trigger on, and the signal named.
#include "ApplyFixture.h"

#include "HolderProcess.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <csignal>

namespace {

using namespace applytest;

bool noServer()
{
    return qEnvironmentVariable("PLIMSOLL_NO_SERVER") == QLatin1String("1");
}

// The line of a shop in plimsoll-apply's output.
QString lineOf(const ProgramRun &r, const QString &database)
{
    return r.lines()
        .filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(database + u':')))
        .value(0);
}

class GuardedPrograms : public ApplyProgram {
protected:
    GuardedPrograms()
    {
        selection.nodes = {NodeRef::byName(QStringLiteral("NEWSPAPERS"))};
        selectionFile = writeSelection(QStringLiteral("news.json"), selection);
        // plimsoll-undo beside plimsoll-apply: its logs and audit files go there as well.
        undoProgram = beside(QStringLiteral(PLIMSOLL_UNDO));
    }

    ProgramRun undo(const QStringList &args) { return runProgram(undoProgram, args, folder.path()); }

    // A committed change of the shop by plimsoll-apply; its audit file.
    QString commitChange(const TestShop &shop)
    {
        const ProgramRun r = run({QStringLiteral("--selection"), selectionFile, shop.database()});
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        const QStringList audits = auditFiles();
        EXPECT_EQ(audits.size(), 1);
        return audits.isEmpty() ? QString() : folder.filePath(QStringLiteral("logs/") + audits.last());
    }

    static void switchTriggerOffAsACutRunLeavesIt(const QString &database)
    {
        markTriggerOff(database);
        TFDConnection conx;
        connect(conx, database);
        TFDQuery q(conx);
        q.setSQL(QString::fromLatin1(kTriggerOffSQL));
        q.ExecSQL();
    }

    SavedSelection selection;
    QString selectionFile;
    QString undoProgram;
};

// Another copy of Plimsoll on the database: the window open on it on this computer (its run lock
// and, embedded, the database file itself held), or attached through the server from anywhere.
struct OtherCase {
    const char *name;
    bool viaServer;
    bool undo;   // plimsoll-undo; else plimsoll-apply
    friend void PrintTo(const OtherCase &c, std::ostream *os) { *os << c.name; }
};

class AnotherPlimsoll : public GuardedPrograms, public ::testing::WithParamInterface<OtherCase> {};

TEST_P(AnotherPlimsoll, IsFoundBeforeAnythingIsReadMendedOrBackedUp)
{
    const OtherCase &c = GetParam();
    if (c.viaServer && noServer())
        GTEST_SKIP() << "PLIMSOLL_NO_SERVER=1: no Firebird server in this run";
    const TestShop shop = makeTestShop(c.viaServer, 200, 8, 71);
    const QString db = shop.database();
    const QString audit = c.undo ? commitChange(shop) : QString();
    switchTriggerOffAsACutRunLeavesIt(db);
    const QString rows = dump(db);
    const QStringList backups = filesBelow(shop.folder(), QStringLiteral("*.fbk"));
    const QStringList audits = auditFiles();

    const QStringList holds = c.viaServer
        ? QStringList{QStringLiteral("--attach"), db}
        : QStringList{QStringLiteral("--run-lock"), db, QStringLiteral("--attach"), db};
    HolderProcess other(holds, QStringLiteral("plimsoll"));
    ASSERT_TRUE(other.ready()) << other.errors().toStdString();

    const ProgramRun r = c.undo ? undo({QStringLiteral("--database"), db, audit})
                                : run({QStringLiteral("--selection"), selectionFile, db});
    EXPECT_EQ(r.exitCode, c.undo ? 2 : 1) << r.out.toStdString() << r.err.toStdString();
    const QString said = c.undo ? r.err : lineOf(r, db);
    EXPECT_TRUE(said.contains(QStringLiteral("Plimsoll is already open on this database"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("process %1, user ").arg(other.pid()))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("nothing has been read, backed up or changed"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("engine instance"))) << said.toStdString();
    if (!c.undo) {
        EXPECT_TRUE(said.startsWith(db + QStringLiteral(": refused: "))) << said.toStdString();
    }
    other.release();

    // Nothing read for a plan, no trigger mended, no backup, no audit file.
    EXPECT_EQ(dump(db), rows);
    EXPECT_EQ(triggersMarkedOff(), QStringList{db});
    EXPECT_EQ(filesBelow(shop.folder(), QStringLiteral("*.fbk")), backups);
    EXPECT_EQ(auditFiles(), audits);
}

INSTANTIATE_TEST_SUITE_P(Programs, AnotherPlimsoll,
                         ::testing::Values(OtherCase{"ApplyEmbedded", false, false},
                                           OtherCase{"ApplyThroughTheServer", true, false},
                                           OtherCase{"UndoEmbedded", false, true},
                                           OtherCase{"UndoThroughTheServer", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A program started in the background, its output gathered as it comes.
class Started {
public:
    Started(const QString &program, const QStringList &args, const QString &folder)
    {
        m_process.setWorkingDirectory(folder);
        m_process.start(program, args);
        m_process.waitForStarted(10000);
    }
    ~Started()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // Waits (at most 60 s) until its standard output or error holds the text.
    bool waitFor(const QString &text, bool onError = false)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 60000) {
            m_out += QString::fromLocal8Bit(m_process.readAllStandardOutput());
            m_err += QString::fromLocal8Bit(m_process.readAllStandardError());
            if ((onError ? m_err : m_out).contains(text))
                return true;
            if (m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(100);
        }
        return false;
    }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    int finish()
    {
        if (!m_process.waitForFinished(120000))
            return -2;
        m_out += QString::fromLocal8Bit(m_process.readAllStandardOutput());
        m_err += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    qint64 pid() const { return m_process.processId(); }
    const QString &out() const { return m_out; }
    const QString &err() const { return m_err; }

private:
    QProcess m_process;
    QString m_out, m_err;
};

// A row of the newspapers department, held by another transaction until the holder ends: the
// change of that shop waits for it.
QStringList holdANewspaper(const QString &database)
{
    const QString sid = scalar(database, QStringLiteral("select min(SID) from TBL_PRODUCTS where DEPT_ID = 3"));
    return {QStringLiteral("--attach"), database, QStringLiteral("--hold"),
            QStringLiteral("update TBL_PRODUCTS set DESCRIPTION = DESCRIPTION where SID = %1").arg(sid)};
}

using StopSignal = GuardedPrograms;

TEST_F(StopSignal, EndsARollOutWithEveryShopAllOrNothingTheOneUnderWayStoppedAndTheRestCancelled)
{
    if (noServer())
        GTEST_SKIP() << "PLIMSOLL_NO_SERVER=1: no Firebird server in this run";
    std::vector<TestShop> shops;
    QStringList databases;
    QList<QMap<QString, QString>> before;
    for (quint32 seed : {81u, 82u, 83u}) {
        shops.push_back(makeTestShop(true, 300, 10, seed));
        databases << shops.back().database();
        before << codes(databases.last());
    }
    // The second shop's change waits for a row; SIGTERM comes while it is under way (or still
    // before its change), and the row is let go once the program has seen the signal.
    HolderProcess holder(holdANewspaper(databases[1]));
    ASSERT_TRUE(holder.ready()) << holder.errors().toStdString();
    const QString report = folder.filePath(QStringLiteral("night.csv"));
    Started apply(program,
                  QStringList{QStringLiteral("--selection"), selectionFile, QStringLiteral("--lock-timeout"),
                              QStringLiteral("60"), QStringLiteral("--report"), report}
                      + databases,
                  folder.path());
    ASSERT_TRUE(apply.waitFor(databases[0] + QStringLiteral(": done: "))) << apply.out().toStdString();
    // The second shop under way: the program is attached to it.
    QElapsedTimer attaching;
    attaching.start();
    while (scalar(databases[1],
                  QStringLiteral("select count(*) from MON$ATTACHMENTS where MON$REMOTE_PROCESS "
                                 "containing 'plimsoll-apply'"))
               == QStringLiteral("0")
           && attaching.elapsed() < 30000)
        QThread::msleep(20);
    apply.signal(SIGTERM);
    ASSERT_TRUE(apply.waitFor(QStringLiteral("SIGTERM received"), true)) << apply.err().toStdString();
    holder.release();
    EXPECT_EQ(apply.finish(), 1) << apply.out().toStdString() << apply.err().toStdString();

    EXPECT_TRUE(apply.err().contains(QStringLiteral("plimsoll-apply: stopped by SIGTERM")))
        << apply.err().toStdString();
    EXPECT_EQ(codes(databases[0]), changed(databases[0], selection, before[0]));
    for (int i : {1, 2})
        EXPECT_EQ(codes(databases[i]), before[i]) << databases[i].toStdString();
    for (const QString &db : databases)
        EXPECT_TRUE(triggerActive(db)) << db.toStdString();
    EXPECT_TRUE(triggersMarkedOff().isEmpty());

    // The report: the shop under way is stopped, the shop not started cancelled, each naming the
    // signal.
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << lines.join(u'\n').toStdString();
    for (int i : {1, 2}) {
        const QString row = lines.filter(databases[i] + u',').value(0);
        EXPECT_TRUE(
            row.startsWith(databases[i] + (i == 1 ? QStringLiteral(",stopped,") : QStringLiteral(",cancelled,"))))
            << row.toStdString();
        EXPECT_TRUE(row.contains(QStringLiteral("SIGTERM"))) << row.toStdString();
    }
    EXPECT_TRUE(lines.filter(databases[2] + u',').value(0).contains(QStringLiteral("not started: stopped by SIGTERM")));
    EXPECT_TRUE(logText().contains(QStringLiteral("stopped by SIGTERM"))) << logText().toStdString();
}

TEST_F(StopSignal, EndsAnUndoWithNothingChanged)
{
    if (noServer())
        GTEST_SKIP() << "PLIMSOLL_NO_SERVER=1: no Firebird server in this run";
    const TestShop shop = makeTestShop(true, 300, 10, 84);
    const QString db = shop.database();
    const QString audit = commitChange(shop);
    const QMap<QString, QString> changedCodes = codes(db);

    HolderProcess holder(holdANewspaper(db));
    ASSERT_TRUE(holder.ready()) << holder.errors().toStdString();
    Started undo(undoProgram, {QStringLiteral("--database"), db, audit}, folder.path());
    // Once it is attached, it is past its start: the signal reaches its own handling.
    TFDConnection watcher;
    connect(watcher, db);
    QElapsedTimer clock;
    clock.start();
    bool attached = false;
    while (!attached && clock.elapsed() < 60000) {
        watcher.Close();
        connect(watcher, db);
        TFDQuery q(watcher);
        q.setSQL(QStringLiteral("select count(*) from MON$ATTACHMENTS where MON$REMOTE_PID = %1").arg(undo.pid()));
        q.Open();
        attached = q.fieldAsInt(0) > 0;
        q.Close();
        if (!attached)
            QThread::msleep(50);
    }
    watcher.Close();
    ASSERT_TRUE(attached) << undo.err().toStdString();
    undo.signal(SIGTERM);
    ASSERT_TRUE(undo.waitFor(QStringLiteral("SIGTERM received"), true)) << undo.err().toStdString();
    holder.release();

    EXPECT_EQ(undo.finish(), 2) << undo.out().toStdString() << undo.err().toStdString();
    EXPECT_TRUE(undo.err().contains(QStringLiteral("the undo was not made (stopped by SIGTERM)")))
        << undo.err().toStdString();
    EXPECT_EQ(codes(db), changedCodes);
    EXPECT_TRUE(triggerActive(db));
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
}

}   // namespace
