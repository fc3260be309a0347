// The backup a shop gets before a roll-out: named as the daily backup beside the database on its
// host, made through the shop's own server (or the embedded engine), and counted only once it
// has been read back.
#include "ShopBackup.h"
#include "Clock.h"
#include "FbService.h"
#include "ShopMaker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class BackupClock : public ::testing::Test {
protected:
    BackupClock()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        setClockForTesting([] { return QDateTime(QDate(2022, 12, 31), QTime(9, 30, 15)); });
    }
    ~BackupClock() override
    {
        setClockForTesting({});
        QLocale::setDefault(QLocale::system());
    }
};

struct PlaceCase {
    const char *database;
    const char *file;
    bool filesHere;
};

TEST_F(BackupClock, NamedAsTheDailyBackupBesideTheDatabaseOnItsHost)
{
    const PlaceCase cases[] = {
        {"/srv/nv32/shop.fdb", "/srv/nv32/Backups/Daily/2022/12-Dec/221231093015.fbk", true},
        {"127.0.0.1:/srv/a/shop.fdb", "/srv/a/Backups/Daily/2022/12-Dec/221231093015.fbk", true},
        {"localhost/3051:/srv/b/shop.fdb", "/srv/b/Backups/Daily/2022/12-Dec/221231093015.fbk", true},
        {"shop17:/data/nv32/NV32.FDB", "/data/nv32/Backups/Daily/2022/12-Dec/221231093015.fbk", false},
        {"shop18:C:\\NV32\\Data\\NV32.FDB", "C:\\NV32\\Data\\Backups\\Daily\\2022\\12-Dec\\221231093015.fbk", false},
    };
    for (const PlaceCase &c : cases) {
        const ShopBackupPlace place = shopBackupPlace(QString::fromLatin1(c.database));
        EXPECT_EQ(place.file.toStdString(), c.file) << c.database;
        EXPECT_EQ(place.filesHere, c.filesHere) << c.database;
    }
}

TEST_F(BackupClock, ShopsInOneFolderWithinOneSecondGetNamesOfTheirOwn)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/Backups/Daily/2022/12-Dec/");
    const QString first = shopBackupPlace(dir.filePath(QStringLiteral("shop1.fdb"))).file;
    const QString second = shopBackupPlace(dir.filePath(QStringLiteral("shop2.fdb"))).file;
    // On another host the same folder is another folder.
    const QString elsewhere = shopBackupPlace(QStringLiteral("shop9:") + dir.filePath(QStringLiteral("x.fdb"))).file;
    EXPECT_EQ(first, folder + QStringLiteral("221231093015.fbk"));
    EXPECT_EQ(second, folder + QStringLiteral("221231093016.fbk"));
    EXPECT_EQ(elsewhere, folder + QStringLiteral("221231093015.fbk"));
    // A file already there (an earlier run) is not overwritten either.
    QDir().mkpath(folder);
    QFile(folder + QStringLiteral("221231093017.fbk.part")).open(QIODevice::WriteOnly);
    EXPECT_EQ(shopBackupPlace(dir.filePath(QStringLiteral("shop3.fdb"))).file,
              folder + QStringLiteral("221231093018.fbk"));
    // Two names of one database of this computer are one folder on one host.
    const QString local =
        shopBackupPlace(QStringLiteral("localhost:") + dir.filePath(QStringLiteral("shop4.fdb"))).file;
    const QString loopback =
        shopBackupPlace(QStringLiteral("127.0.0.1:") + dir.filePath(QStringLiteral("shop4.fdb"))).file;
    EXPECT_EQ(local, folder + QStringLiteral("221231093019.fbk"));
    EXPECT_EQ(loopback, folder + QStringLiteral("221231093020.fbk"));
}

qint64 rowsOf(const QString &database)
{
    qint64 rows = 0;
    for (const vaultline::TableCount &c : vaultline::countRows(database))
        rows += c.rows;
    return rows;
}

// Where the backup's folder is: made here (a local database, a server on this machine), or only
// on the database's host.
struct RouteCase {
    const char *name;
    bool viaServer;
    bool filesHere;
    friend void PrintTo(const RouteCase &c, std::ostream *os) { *os << c.name; }
};

class BackupRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(BackupRoute, TheBackupReadsBackAndNothingElseIsLeft)
{
    const RouteCase &c = GetParam();
    shop::ScratchDatabase db(c.viaServer);
    shop::ShopRecipe recipe;
    recipe.database = db.connectionString();
    recipe.products = 150;
    shop::makeShop(recipe);
    const QString folder = db.folder() + QStringLiteral("/Backups/Daily/2022/12-Dec");
    const QString target = folder + QStringLiteral("/221231093015.fbk");
    if (!c.filesHere) {
        // The server cannot make folders: they are there already, and its own user may write them.
        ASSERT_TRUE(QDir().mkpath(folder));
        for (QString f = folder; f != db.folder(); f = QFileInfo(f).path())
            ::chmod(QFile::encodeName(f).constData(), 0777);
    }

    const vaultline::VerifiedBackup backup =
        makeShopBackup(db.connectionString(), ShopBackupPlace{target, c.filesHere}, {});
    EXPECT_EQ(backup.file, target);
    EXPECT_GT(QFileInfo(target).size(), 0);
    EXPECT_EQ(backup.tables, 6);   // the six tables of the back-office schema
    EXPECT_EQ(backup.rows, rowsOf(db.connectionString()));
    // Only the backup is left: no partial file, no scratch database.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("221231093015.fbk")});
    if (!c.filesHere)
        return;
    // The backup and the folders made for it: no more readable than the database, in its group.
    struct stat database {};
    ASSERT_EQ(::stat(QFile::encodeName(db.path()).constData(), &database), 0);
    struct stat file {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &file), 0);
    EXPECT_EQ(file.st_mode & 0007, 0u);
    EXPECT_EQ(file.st_mode & 0060, (database.st_mode & 0060) | 0040) << std::oct << file.st_mode;
    EXPECT_EQ(file.st_gid, database.st_gid);
    for (QString f = folder; f != db.folder(); f = QFileInfo(f).path()) {
        struct stat made {};
        ASSERT_EQ(::stat(QFile::encodeName(f).constData(), &made), 0);
        EXPECT_EQ(made.st_mode & 0007, 0u) << f.toStdString();
        EXPECT_EQ(made.st_gid, database.st_gid) << f.toStdString();
    }
}

// Through a server on this machine the backup's bytes come to this program: the server needs no
// folder of ours that it may write (there was one, which others could plant a link in), so a
// temporary folder the server's user cannot even enter stops nothing.
TEST(BackupThroughTheServer, NeedsNoFolderTheServerMayWrite)
{
    shop::ScratchDatabase db(true);
    shop::ShopRecipe recipe;
    recipe.database = db.connectionString();
    recipe.products = 50;
    shop::makeShop(recipe);
    QTemporaryDir closed;
    ::chmod(QFile::encodeName(closed.path()).constData(), 0700);
    const QByteArray tmpdir = qgetenv("TMPDIR");
    const bool hadTmpdir = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(closed.path()));
    const QString target = db.folder() + QStringLiteral("/Backups/Daily/2022/12-Dec/221231093015.fbk");
    try {
        const vaultline::VerifiedBackup backup =
            makeShopBackup(db.connectionString(), ShopBackupPlace{target, true}, {});
        EXPECT_EQ(backup.file, target);
        EXPECT_EQ(backup.rows, rowsOf(db.connectionString()));
    } catch (const std::exception &e) {
        ADD_FAILURE() << e.what();
    }
    // Nothing is left in the temporary folder either.
    EXPECT_TRUE(QDir(closed.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    if (hadTmpdir)
        qputenv("TMPDIR", tmpdir);
    else
        qunsetenv("TMPDIR");
}

INSTANTIATE_TEST_SUITE_P(Backup, BackupRoute,
                         ::testing::Values(RouteCase{"Embedded", false, true},
                                           RouteCase{"ServerOnThisMachine", true, true},
                                           RouteCase{"ServerOnItsOwnDisk", true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BackupFailure, AFolderMissingOnTheHostIsNamed)
{
    shop::ScratchDatabase db(true);
    shop::createEmptyShop(db.connectionString());
    const QString target = db.folder() + QStringLiteral("/Backups/Daily/2022/12-Dec/221231093015.fbk");
    try {
        makeShopBackup(db.connectionString(), ShopBackupPlace{target, false}, {});
        FAIL() << "a backup into a missing folder was made";
    } catch (const std::runtime_error &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(
            QStringLiteral("must exist on the database's host: the service manager cannot create folders")))
            << e.what();
    }
    EXPECT_FALSE(QFileInfo::exists(db.folder() + QStringLiteral("/Backups")));
}

TEST(BackupFailure, ABackupThatFailsLeavesNoFile)
{
    QTemporaryDir dir;
    const QString target = dir.path() + QStringLiteral("/Backups/Daily/2022/12-Dec/221231093015.fbk");
    EXPECT_THROW(makeShopBackup(dir.filePath(QStringLiteral("missing.fdb")), ShopBackupPlace{target, true}, {}),
                 std::runtime_error);
    EXPECT_TRUE(QDir(QFileInfo(target).path()).entryList(QDir::Files).isEmpty());
}

// A "Backups" link that another user planted in a database folder operators may write: root's
// backup never follows it, whether through the server or on the embedded engine.
TEST(BackupFailure, APlantedBackupsLinkLeadsNowhere)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link to another user";
    const passwd *nobodyEntry = ::getpwnam("nobody");
    ASSERT_NE(nobodyEntry, nullptr);
    const uid_t nobody = nobodyEntry->pw_uid;   // the entry is overwritten by the next look-up
    for (const bool viaServer : {false, true}) {
        if (viaServer && qEnvironmentVariable("PLIMSOLL_NO_SERVER") == QLatin1String("1"))
            continue;
        shop::ScratchDatabase db(viaServer);
        shop::ShopRecipe recipe;
        recipe.database = db.connectionString();
        recipe.products = 30;
        shop::makeShop(recipe);
        QTemporaryDir elsewhere;
        const QString link = db.folder() + QStringLiteral("/Backups");
        ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(), QFile::encodeName(link).constData()), 0);
        ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), nobody, gid_t(-1)), 0);
        const QString target = link + QStringLiteral("/Daily/2022/12-Dec/221231093015.fbk");
        try {
            makeShopBackup(db.connectionString(), ShopBackupPlace{target, true}, {});
            ADD_FAILURE() << "a backup went through another user's link";
        } catch (const std::runtime_error &e) {
            EXPECT_TRUE(
                QString::fromUtf8(e.what()).contains(QStringLiteral("the link %1 was made by nobody").arg(link)))
                << e.what();
        }
        EXPECT_TRUE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }
}

}   // namespace
