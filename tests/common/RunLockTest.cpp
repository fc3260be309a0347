// The run lock of a database: one key for every name of the same file, held by one process at a
// time, shared within a process, named by its holder, and gone with a holder that crashes.
#include "RunLock.h"
#include "Errors.h"
#include "HolderProcess.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>
#include <pwd.h>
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
