// The whole start-up (runPlimsoll), each case in a process of its own: a module that cannot start
// is reported under the program's title, and a second copy on a database another process works
// on says so and ends at once with exit code 1, touching nothing.
#include "Startup.h"
#include "AdvDialogs.h"
#include "FDConnection.h"
#include "HolderProcess.h"
#include "ShopMaker.h"
#include "TempRegistry.h"
#include "TriggerRecord.h"
#include "uUtils.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <sys/stat.h>

namespace {

class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        setExeFileNameForTesting(program.filePath(QStringLiteral("plimsoll")));
        setDialogResponderForTesting([this](const DialogRequest &r) {
            shown << r;
            return 100;
        });
    }
    void TearDown() override
    {
        setDialogResponderForTesting({});
        setExeFileNameForTesting({});
    }
    int run()
    {
        char name[] = "plimsoll";
        char *argv[] = {name, nullptr};
        return runPlimsoll(1, argv);
    }
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    TempRegistry registry;
    QTemporaryDir program;
    QList<DialogRequest> shown;
};

TEST_F(Startup, AModuleThatCannotStartIsReportedUnderTheProgramsTitle)
{
    // The machine-wide hive may not be written: the settings live in the per-user hive, which
    // cannot be parsed; the first module to read them (the program folder's lookup) fails.
    writeFile(registry.hklm(), "Windows Registry Editor Version 5.00\n");
    ASSERT_EQ(::chmod(QFile::encodeName(registry.hklm()).constData(), 0444), 0);
    writeFile(registry.hkcu(), "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\n");

    EXPECT_EQ(run(), 1);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].caption, QStringLiteral("Plimsoll 2023"));
    EXPECT_EQ(shown[0].iconKind, mkError);
    EXPECT_TRUE(shown[0].text.contains(registry.hkcu()) && shown[0].text.contains(QStringLiteral("line 3")))
        << shown[0].text.toStdString();
}

// Where the first Plimsoll is: on this computer it holds the database's run lock; through the
// server it is an attachment of a program named plimsoll (here a copy of the holder under that
// name, which takes no lock: as a copy on another computer would look).
struct FirstCopy {
    const char *label;
    bool viaServer;
    const char *where;   // how the message names it; %1 the holder's process id
    friend void PrintTo(const FirstCopy &c, std::ostream *os) { *os << c.label; }
};

class SecondCopy : public Startup, public ::testing::WithParamInterface<FirstCopy> {};

TEST_P(SecondCopy, SaysWhereTheFirstRunsAndEndsTouchingNothing)
{
    const FirstCopy &c = GetParam();
    if (c.viaServer && qEnvironmentVariable("PLIMSOLL_NO_SERVER") == QLatin1String("1"))
        GTEST_SKIP() << "PLIMSOLL_NO_SERVER=1: no Firebird server in this run";
    shop::ScratchDatabase db(c.viaServer);
    shop::ShopRecipe recipe;
    recipe.database = db.connectionString();
    recipe.products = 40;
    shop::makeShop(recipe);
    shop::RegistrySpec reg;
    reg.localPath = db.path();
    reg.serverPath = db.connectionString();
    shop::writeRegistry(reg);
    // As a change under way leaves it: the trigger off and noted.
    markTriggerOff(db.connectionString());
    shop::runSql(db.connectionString(), {QString::fromLatin1(kTriggerOffSQL)});

    std::unique_ptr<HolderProcess> first;
    if (c.viaServer)
        first = std::make_unique<HolderProcess>(QStringList{QStringLiteral("--attach"), db.connectionString()},
                                                QStringLiteral("plimsoll"));
    else
        first = std::make_unique<HolderProcess>(
            QStringList{QStringLiteral("--run-lock"), QStringLiteral("localhost:") + db.path()});
    ASSERT_TRUE(first->ready()) << first->errors().toStdString();

    EXPECT_EQ(run(), 1);
    ASSERT_FALSE(shown.isEmpty());
    const DialogRequest &refusal = shown.last();
    EXPECT_EQ(refusal.caption, QStringLiteral("Plimsoll 2023"));
    EXPECT_EQ(refusal.iconKind, mkError);
    EXPECT_TRUE(refusal.text.startsWith(QStringLiteral("Plimsoll is already open on this database:\r\n")
                                        + db.connectionString()))
        << refusal.text.toStdString();
    const QString where = QString::fromLatin1(c.where).arg(first->pid());
    EXPECT_TRUE(refusal.text.contains(where)) << refusal.text.toStdString() << "\n  lacks: " << where.toStdString();
    // Before the refusal at most the recovery's word that it leaves the trigger alone.
    for (qsizetype i = 0; i + 1 < shown.size(); ++i)
        EXPECT_TRUE(shown[i].text.contains(QStringLiteral("another Plimsoll is changing this database")))
            << shown[i].text.toStdString();

    // Nothing was touched: the trigger and its note are as the other one left them.
    EXPECT_EQ(triggersMarkedOff(), QStringList{db.connectionString()});
    first->release();
    TFDConnection check;
    check.setParam(QStringLiteral("Database"), db.connectionString());
    check.setConnected(true);
    EXPECT_TRUE(triggerInactive(check));
}

INSTANTIATE_TEST_SUITE_P(Where, SecondCopy,
                         ::testing::Values(FirstCopy{"HoldingTheLockOnThisComputer", false,
                                                     "plimsoll_test_holder (process %1, user "},
                                           FirstCopy{"AttachedThroughTheServer", true, "plimsoll (process %1, user "}),
                         [](const auto &info) { return std::string(info.param.label); });

}   // namespace

int main(int argc, char **argv)
{
    // No application object here: runPlimsoll makes its own.
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
