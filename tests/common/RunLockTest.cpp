// The run lock of a database: one key for every name of the same file, held by one process at a
// time, shared within a process, named by its holder, and gone with a holder that crashes.
#include "RunLock.h"
#include "Errors.h"
#include "HolderProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class RunLockTest : public ::testing::Test {
protected:
    RunLockTest()
    {
        setRunLockFolderForTesting(locks.path());
        QFile f(shop());
        f.open(QIODevice::WriteOnly);
    }
    ~RunLockTest() override { setRunLockFolderForTesting({}); }

    QString shop() const { return files.filePath(QStringLiteral("shop.fdb")); }
    QStringList lockFiles() const { return QDir(locks.path()).entryList(QDir::Files); }
    HolderProcess *holdElsewhere(const QString &database)
    {
        holder = std::make_unique<HolderProcess>(
            QStringList{QStringLiteral("--lock-folder"), locks.path(), QStringLiteral("--run-lock"), database});
        return holder.get();
    }

    QTemporaryDir locks;
    QTemporaryDir files;
    std::unique_ptr<HolderProcess> holder;
};

struct KeyCase {
    const char *label;
    QString name;   // "{shop}" stands for the shop's path, "{host}" for this computer's name
    bool same;      // the same key as the shop's path
    friend void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.label; }
};

class RunLockKeyTest : public RunLockTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(RunLockKeyTest, EveryNameOfTheFileIsOneLock)
{
    const KeyCase &c = GetParam();
    QString name = c.name;
    name.replace(QStringLiteral("{shop}"), shop());
    name.replace(QStringLiteral("{folder}"), files.path());
    name.replace(QStringLiteral("{host}"), QSysInfo::machineHostName());
    QFile::link(shop(), files.filePath(QStringLiteral("link.fdb")));
    EXPECT_EQ(runLockKey(name) == runLockKey(shop()), c.same) << runLockKey(name).toStdString();

    // And the lock itself follows the key.
    const TRunLock mine = TRunLock::tryTake(shop());
    ASSERT_TRUE(mine.held());
    HolderProcess *other = holdElsewhere(name);
    EXPECT_EQ(!other->ready(), c.same) << other->errors().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Names, RunLockKeyTest,
                         ::testing::Values(KeyCase{"Localhost", QStringLiteral("localhost:{shop}"), true},
                                           KeyCase{"Loopback", QStringLiteral("127.0.0.1:{shop}"), true},
                                           KeyCase{"LoopbackWithPort", QStringLiteral("127.0.0.1/3050:{shop}"), true},
                                           KeyCase{"ThisComputersName", QStringLiteral("{host}:{shop}"), true},
                                           KeyCase{"Blanks", QStringLiteral("  {shop} "), true},
                                           KeyCase{"DotsInThePath", QStringLiteral("{folder}/./x/../shop.fdb"), true},
                                           KeyCase{"LinkToTheFile", QStringLiteral("{folder}/link.fdb"), true},
                                           KeyCase{"OtherFile", QStringLiteral("{folder}/other.fdb"), false},
                                           KeyCase{"OtherComputer", QStringLiteral("shop-pc.example:{shop}"), false}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(RunLockTest, AnotherProcessHoldingItIsNamedAndACrashLetsGo)
{
    HolderProcess *other = holdElsewhere(shop());
    ASSERT_TRUE(other->ready()) << other->errors().toStdString();

    RunLockHolder who;
    const TRunLock refused = TRunLock::tryTake(QStringLiteral("localhost:") + shop(), &who);
    EXPECT_FALSE(refused.held());
    EXPECT_EQ(who.pid, other->pid());
    EXPECT_EQ(who.program, QStringLiteral("plimsoll_test_holder"));
    EXPECT_EQ(who.user, QString::fromLocal8Bit(getpwuid(geteuid())->pw_name));
    EXPECT_EQ(who.database, shop());
    const QString where = who.where();
    EXPECT_TRUE(where.contains(QStringLiteral("process %1").arg(other->pid())) && where.contains(u"this computer"))
        << where.toStdString();

    // Killed as a crash would end it: nothing is left to clear by hand.
    other->kill();
    const TRunLock taken = TRunLock::tryTake(shop());
    EXPECT_TRUE(taken.held());
}

TEST_F(RunLockTest, AProcessSharesItsOwnLockUntilItsLastHoldGoes)
{
    TRunLock first = TRunLock::tryTake(shop());
    ASSERT_TRUE(first.held());
    TRunLock second = TRunLock::tryTake(QStringLiteral("127.0.0.1:") + shop());
    ASSERT_TRUE(second.held());
    EXPECT_EQ(lockFiles().size(), 1);

    first.release();
    EXPECT_FALSE(holdElsewhere(shop())->ready()) << "the second hold still keeps it";
    second.release();
    EXPECT_TRUE(lockFiles().isEmpty()) << "the last hold removes its file";
    EXPECT_TRUE(holdElsewhere(shop())->ready()) << holder->errors().toStdString();
    EXPECT_FALSE(TRunLock::tryTake(shop()).held());
}

TEST_F(RunLockTest, AFolderThatCannotHoldLocksIsAnError)
{
    const QString notAFolder = files.filePath(QStringLiteral("plain-file"));
    QFile f(notAFolder);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    setRunLockFolderForTesting(notAFolder);
    try {
        TRunLock::tryTake(shop());
        FAIL() << "a lock was taken in a file";
    } catch (const EPlimsollOSError &e) {
        EXPECT_TRUE(e.message().contains(notAFolder)) << e.what();
    }
}

}   // namespace

namespace {

// Where the locks live when no test names the folder: the machine's folder when root owns it,
// otherwise one of this user's own; never a folder someone else made or may write.
class LockFolderTest : public ::testing::Test {
protected:
    LockFolderTest() : m_runtime(qgetenv("XDG_RUNTIME_DIR")), m_hadRuntime(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
    {
        setMachineLockFolderForTesting(scratch.filePath(QStringLiteral("machine")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(scratch.filePath(QStringLiteral("runtime"))));
        QDir().mkpath(scratch.filePath(QStringLiteral("runtime")));
        QFile(database()).open(QIODevice::WriteOnly);
    }
    ~LockFolderTest() override
    {
        setMachineLockFolderForTesting({});
        if (m_hadRuntime)
            qputenv("XDG_RUNTIME_DIR", m_runtime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

    QString database() const { return scratch.filePath(QStringLiteral("shop.fdb")); }
    QString machine() const { return scratch.filePath(QStringLiteral("machine")); }
    static mode_t modeOf(const QString &path)
    {
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        return st.st_mode & 07777;
    }
    // The message of the refusal to take a lock, empty when one was taken.
    QString refusal()
    {
        try {
            TRunLock lock = TRunLock::tryTake(database());
            EXPECT_TRUE(lock.held());
            return QString();
        } catch (const EPlimsollOSError &e) {
            return e.message();
        }
    }

    QTemporaryDir scratch;

private:
    QByteArray m_runtime;
    bool m_hadRuntime;
};

TEST_F(LockFolderTest, WithoutTheMachinesFolderEachUserHasTheirOwn)
{
    const QString own = scratch.filePath(QStringLiteral("runtime/plimsoll/locks"));
    EXPECT_EQ(runLockFolder(), own);
    EXPECT_EQ(modeOf(own), 0700u);
    {
        const TRunLock lock = TRunLock::tryTake(database());
        ASSERT_TRUE(lock.held());
        const QStringList files = QDir(own).entryList(QDir::Files);
        ASSERT_EQ(files.size(), 1);
        EXPECT_EQ(modeOf(QDir(own).filePath(files.first())), 0600u);
    }
    // Nothing is made where the machine's folder would be.
    EXPECT_FALSE(QFileInfo::exists(machine()));

    // A folder of that name that others may use is closed to them first.
    ::chmod(QFile::encodeName(own).constData(), 0777);
    EXPECT_EQ(refusal(), QString());
    EXPECT_EQ(modeOf(own), 0700u);
}

TEST_F(LockFolderTest, TheMachinesFolderIsUsedOnlyWhenRootOwnsItAndOthersCannotWriteIt)
{
    ASSERT_TRUE(QDir().mkdir(machine()));
    if (::geteuid() != 0) {
        // Made by an ordinary user (as anyone could make it before the package did): refused.
        EXPECT_TRUE(refusal().contains(QStringLiteral("not to root"))) << refusal().toStdString();
        return;
    }
    ::chmod(QFile::encodeName(machine()).constData(), 01770);
    EXPECT_EQ(runLockFolder(), machine());
    {
        const TRunLock lock = TRunLock::tryTake(database());
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(QDir(machine()).entryList(QDir::Files).size(), 1);
    }
    // Writable by every user, or made by another user: refused, naming the folder and why.
    ::chmod(QFile::encodeName(machine()).constData(), 01777);
    EXPECT_TRUE(refusal().contains(QStringLiteral("every user may write it"))) << refusal().toStdString();
    ::chmod(QFile::encodeName(machine()).constData(), 01770);
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::chown(QFile::encodeName(machine()).constData(), nobody->pw_uid, uid_t(-1)), 0);
    const QString refused = refusal();
    EXPECT_TRUE(refused.contains(machine())) << refused.toStdString();
    EXPECT_TRUE(refused.contains(QStringLiteral("belongs to nobody, not to root"))) << refused.toStdString();
}

TEST_F(LockFolderTest, AnOwnFolderThatBelongsToSomeoneElseIsRefused)
{
    const QString own = scratch.filePath(QStringLiteral("runtime/plimsoll/locks"));
    QDir().mkpath(own);
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::chown(QFile::encodeName(own).constData(), nobody->pw_uid, uid_t(-1)), 0);
    EXPECT_TRUE(refusal().contains(QStringLiteral("it belongs to nobody"))) << refusal().toStdString();
}

}   // namespace
