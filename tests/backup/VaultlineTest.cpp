// The real backup component: a backup of a shop while another attachment holds the database
// open, read back with gbak; a backup that must fail; a restore over the database.
#include "AdvDialogs.h"
#include "BackupFixture.h"
#include "FDConnection.h"
#include "ProductAccount.h"
#include "ShopMaker.h"
#include "Vaultline_TLB.h"
#include "uBackup.h"
#include <ostream>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

// Opens a connection of its own on each call and returns the first column of the count query for
// the table.
qint32 countOf(const QString &database, const QString &table)
{
    TFDConnection conx;
    conx.setParam(QStringLiteral("Database"), database);
    conx.setConnected(true);
    TFDQuery q(conx);
    q.setSQL(QStringLiteral("select count(*) from ") + table);
    q.Open();
    return q.fieldAsInt(0);
}

// A generated shop of `products` products in the given database.
void makeShopIn(const QString &database, int products)
{
    shop::ShopRecipe recipe;
    recipe.database = database;
    recipe.products = products;
    shop::makeShop(recipe);
}

// The tables whose row counts must match between the live database and the restored copy.
const QStringList kTables{QStringLiteral("TBL_DEPARTMENTS"), QStringLiteral("TBL_SUB_DEPARTMENTS"),
                          QStringLiteral("TBL_PRODUCTS"), QStringLiteral("TBL_VAT_CODES"),
                          QStringLiteral("TBL_L3DEPARTMENTS")};

class Vaultline : public ::testing::Test {
protected:
    // The locale is fixed first so texts the component writes, such as its log lines, come out the
    // same on every machine.
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        registerComponent(QStringLiteral(VAULTLINE_LIBRARY));
    }
    // Set up before each test runs and registered into by SetUp; a fixture member, so every test
    // gets a fresh one.
    TempRegistry registry;
};

TEST_F(Vaultline, BackupOfAnOpenShopRestoresWithGbak)
{
    shop::ScratchDatabase db;
    makeShopIn(db.path(), 300);

    // A second attachment stays connected through the whole backup, so Backup must succeed while
    // the database is in use.
    TFDConnection holder;   // the program holds the database open meanwhile
    holder.setParam(QStringLiteral("Database"), db.path());
    holder.setConnected(true);

    TBackup b(true);
    QString name;
    ASSERT_TRUE(
        b.Backup(bcOxbury, bmStandard, db.path(), db.path(), name, false, 0, dateTimeZero(), true, 0, QString()));
    // Given an empty name, Backup chooses the file itself and writes its path back into name.
    EXPECT_TRUE(name.startsWith(db.folder() + QStringLiteral("/Backups/Daily/"))) << name.toStdString();
    EXPECT_TRUE(name.endsWith(QStringLiteral(".fbk")));
    ASSERT_TRUE(QFileInfo(name).size() > 0);

    const QString restored = db.folder() + QStringLiteral("/restored.fdb");
    QProcess gbak;
    // gbak -c creates a new database from the backup file, so a zero exit code shows the file can
    // be read back.
    gbak.start(QStringLiteral(GBAK_PROGRAM),
               {QStringLiteral("-c"), QStringLiteral("-user"), QString::fromLatin1(product::kDatabaseUser),
                QStringLiteral("-password"), QString::fromLatin1(product::kDatabasePassword), name, restored});
    ASSERT_TRUE(gbak.waitForFinished(120000));
    ASSERT_EQ(gbak.exitCode(), 0) << gbak.readAllStandardError().toStdString();
    // Each count must be above zero, so equal counts cannot pass on two empty tables.
    for (const QString &table : kTables) {
        SCOPED_TRACE(table.toStdString());
        const qint32 rows = countOf(db.path(), table);
        EXPECT_GT(rows, 0);
        EXPECT_EQ(countOf(restored, table), rows);
    }
    QFile::remove(restored);

    QFile log(db.folder() + QStringLiteral("/Backups/Vaultline.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Backup ended: result 1 (success), file ") + name));
    // The password handed to gbak here must never reach the log.
    EXPECT_FALSE(text.contains(QString::fromLatin1(product::kDatabasePassword)));
}

TEST_F(Vaultline, BackupOfAMissingDatabaseFailsWithTheReasonInTheLog)
{
    QTemporaryDir dir;
    const QString missing = dir.path() + QStringLiteral("/nothere.fdb");
    TBackup b(true);
    QString name;
    // The missing database's folder still gets a Backups folder with the log in it, as the open
    // below requires.
    EXPECT_FALSE(b.Backup(bcOxbury, bmStandard, missing, missing, name, false, 0, dateTimeZero(), true, 0, QString()));
    EXPECT_TRUE(name.isEmpty());
    QFile log(dir.path() + QStringLiteral("/Backups/Vaultline.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Backup ended: result 2 (failed)"))) << text.toStdString();
    // The library's own reason follows the result.
    EXPECT_TRUE(text.contains(QStringLiteral("nothere.fdb")) && text.contains(QStringLiteral("error: ")))
        << text.toStdString();
    // No backup file is left behind for a failed backup.
    QDir daily(dir.path() + QStringLiteral("/Backups/Daily"));
    // Only .fbk files are checked; a failed run must leave none in the daily folder.
    EXPECT_TRUE(daily.entryList({QStringLiteral("*.fbk")}, QDir::Files).isEmpty());
}

TEST_F(Vaultline, AFailedBackupTellsTheClientWhy)
{
    QTemporaryDir dir;
    const QString missing = dir.path() + QStringLiteral("/nothere.fdb");
    TBackup b(true);
    QString name;
    ASSERT_FALSE(b.Backup(bcOxbury, bmStandard, missing, missing, name, false, 0, dateTimeZero(), true, 0, QString()));
    // The reason the component's window showed for a moment, and its log line keeps.
    const QString reason = b.lastBackupError();
    EXPECT_TRUE(reason.contains(QStringLiteral("nothere.fdb"))) << reason.toStdString();
    QFile log(dir.path() + QStringLiteral("/Backups/Vaultline.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(QStringLiteral("error: ") + reason));

    // The reason is the component's to give: the client cannot write it.
    TFmBackupBackup control(nullptr);
    try {
        // Writing the property must throw; the expected hresult is compared as an unsigned value.
        control.setTextProperty(Vaultline_TLB::DISPID_Backup_ErrorText, QStringLiteral("x"));
        FAIL() << "ErrorText was written";
    } catch (const EOleException &e) {
        EXPECT_EQ(e.hresult(), 0x80020003u);
    }
    // The rejected write must not have changed what ErrorText reads.
    EXPECT_TRUE(control.ErrorText().isEmpty());
}

TEST_F(Vaultline, ABackupTakesItsNameOnlyWhenItReadsBackAndNeverReplacesAnother)
{
    // A month-end backup made twice: a failing second run leaves the first one as it was, a
    // good one gets a name of its own beside it.
    shop::ScratchDatabase db;
    makeShopIn(db.path(), 20);
    // A name without extension: the month-end backup adds ".fbk", and 2022-12.fbk already exists.
    const QString base = db.folder() + QStringLiteral("/2022-12");
    const QString fbk = base + QStringLiteral(".fbk");
    QFile earlier(fbk);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("the earlier backup");
    earlier.close();

    TBackup b(true);
    QString name = base;
    const QString missing = db.folder() + QStringLiteral("/nothere.fdb");
    // The failing run must neither overwrite nor remove the existing file of the same name.
    EXPECT_FALSE(b.Backup(bcOxbury, bmMonthEnd, missing, missing, name, false, 0, dateTimeZero(), true, 0, QString()));
    QFile kept(fbk);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("the earlier backup"));
    kept.close();

    name = base;
    ASSERT_TRUE(
        b.Backup(bcOxbury, bmMonthEnd, db.path(), db.path(), name, false, 0, dateTimeZero(), true, 0, QString()));
    // base.fbk is taken, so the good run gets the suffix -2 and writes the chosen name back into
    // name.
    EXPECT_EQ(name, base + QStringLiteral("-2.fbk"));
    QFile first(fbk);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), QByteArray("the earlier backup"));
    QFile second(name);
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_GT(second.size(), 1000);
    // The new backup is at least 1000 bytes, and no ".part" file is left in the folder.
    EXPECT_EQ(QDir(db.folder()).entryList({QStringLiteral("*.part")}, QDir::Files), QStringList());

    // A third gets the next name, and the two real ones both restore.
    name = base;
    ASSERT_TRUE(
        b.Backup(bcOxbury, bmMonthEnd, db.path(), db.path(), name, false, 0, dateTimeZero(), true, 0, QString()));
    // base.fbk and base-2.fbk both exist now, so the next free suffix is -3.
    EXPECT_EQ(name, base + QStringLiteral("-3.fbk"));
    for (const QString &backup : {base + QStringLiteral("-2.fbk"), name}) {
        const QString restored = db.folder() + QStringLiteral("/restored.fdb");
        // Removed first because gbak -c is given a target path that the previous loop pass may
        // already have made.
        QFile::remove(restored);
        QProcess gbak;
        gbak.start(QStringLiteral(GBAK_PROGRAM),
                   {QStringLiteral("-c"), QStringLiteral("-user"), QString::fromLatin1(product::kDatabaseUser),
                    QStringLiteral("-password"), QString::fromLatin1(product::kDatabasePassword), backup, restored});
        ASSERT_TRUE(gbak.waitForFinished(120000));
        EXPECT_EQ(gbak.exitCode(), 0) << backup.toStdString() << gbak.readAllStandardError().toStdString();
        EXPECT_EQ(countOf(restored, QStringLiteral("TBL_PRODUCTS")), 20);
    }
}

TEST_F(Vaultline, RestoreReplacesTheDatabaseWithTheBackup)
{
    shop::ScratchDatabase db;
    makeShopIn(db.path(), 50);
    const qint32 products = countOf(db.path(), QStringLiteral("TBL_PRODUCTS"));

    TBackup b(true);
    // Without an extension the standard backup writes "before.fbk", which the next check expects.
    QString name = db.folder() + QStringLiteral("/before");
    ASSERT_TRUE(
        b.Backup(bcOxbury, bmStandard, db.path(), db.path(), name, false, 0, dateTimeZero(), true, 0, QString()));
    EXPECT_EQ(name, db.folder() + QStringLiteral("/before.fbk"));

    // Emptying the products table gives the restore something to put back, as the count check
    // afterwards shows.
    shop::runSql(db.path(), {QStringLiteral("delete from TBL_PRODUCTS")});
    ASSERT_EQ(countOf(db.path(), QStringLiteral("TBL_PRODUCTS")), 0);

    QString file = name;
    // Restore takes the file name by reference; here it must come back unchanged.
    ASSERT_TRUE(b.Restore(bcOxbury, db.path(), file, true));
    EXPECT_EQ(file, name);
    EXPECT_EQ(countOf(db.path(), QStringLiteral("TBL_PRODUCTS")), products);
}

TEST_F(Vaultline, RestoreOfAnUnreadableBackupKeepsTheDatabase)
{
    shop::ScratchDatabase db;
    makeShopIn(db.path(), 20);
    const QString junk = db.folder() + QStringLiteral("/junk.fbk");
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 4096 bytes that are not a backup, so Restore fails and the 20 products stay.
    f.write(QByteArray(4096, 'j'));
    f.close();

    TBackup b(true);
    QString file = junk;
    EXPECT_FALSE(b.Restore(bcOxbury, db.path(), file, true));
    EXPECT_EQ(countOf(db.path(), QStringLiteral("TBL_PRODUCTS")), 20);
}

TEST_F(Vaultline, TransferToAFolderAndToAnUnreachableHost)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/data.fbk");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("payload");
    f.close();
    const QString outbox = dir.path() + QStringLiteral("/outbox");
    QDir().mkpath(outbox);
    // A link where the copy goes is replaced, never written through.
    const QString victim = dir.path() + QStringLiteral("/victim");
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("untouched");
    v.close();
    // The destination already holds a link to victim; the copy must replace the link and leave
    // victim's contents as they were.
    ASSERT_TRUE(QFile::link(victim, outbox + QStringLiteral("/data.fbk")));
    int infos = 0, errors = 0;
    // Counts information dialogs and all other dialogs apart; one success and one failure must
    // give one of each.
    setDialogResponderForTesting([&](const DialogRequest &r) {
        (r.iconKind == mkInformation ? infos : errors)++;
        return 100;
    });
    TBackup b(true);
    EXPECT_TRUE(
        b.SendDataForReview(bcOxbury, bmSendFiles, file, file, outbox, QStringLiteral("u"), QStringLiteral("secret")));
    const QFileInfo sent(outbox + QStringLiteral("/data.fbk"));
    EXPECT_TRUE(sent.isFile() && !sent.isSymLink());
    QFile copy(sent.filePath());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("payload"));
    ASSERT_TRUE(v.open(QIODevice::ReadOnly));
    EXPECT_EQ(v.readAll(), QByteArray("untouched"));
    // Nothing else is left in the folder (no temporary file either).
    EXPECT_EQ(QDir(outbox).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("data.fbk")});
    // Names under the reserved .invalid domain never resolve, so this transfer must fail.
    EXPECT_FALSE(b.SendDataForReview(bcOxbury, bmSendFiles, file, file, QStringLiteral("no-such-host.invalid"),
                                     QStringLiteral("u"), QStringLiteral("secret")));
    // Cleared before the counts are checked, so later dialogs are not answered by this lambda.
    setDialogResponderForTesting({});
    EXPECT_EQ(infos, 1);
    EXPECT_EQ(errors, 1);
    QFile log(dir.path() + QStringLiteral("/Backups/Vaultline.log"));   // beside the database it was given
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("result 2 (failed)")));
    // The password given to SendDataForReview must not appear in the log.
    EXPECT_FALSE(text.contains(QStringLiteral("secret")));
}

}   // namespace

namespace {

bool serverAnswers()
{
    // bash opens a TCP connection to port 3050 on the local host; exec fails, so the exit code is
    // nonzero, when nothing listens there.
    return QProcess::execute(QStringLiteral("bash"),
                             {QStringLiteral("-c"), QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/3050")})
        == 0;
}

struct ServerCase {
    const char *label;
    // Chooses which database path Backup is given as its first path argument; the second is always
    // db.path().
    bool remoteForm;   // RemoteDBPath "127.0.0.1:path"; else the local path while the server holds it
    // The case reads as its label in test listings.
    friend void PrintTo(const ServerCase &c, std::ostream *os) { *os << c.label; }
};

class VaultlineServer : public Vaultline, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(VaultlineServer, BackupOfADatabaseTheServerHolds)
{
    // Skipped rather than failed, so a machine without a server still passes the suite.
    if (!serverAnswers())
        GTEST_SKIP() << "no Firebird server on 127.0.0.1";
    shop::ScratchDatabase db(true);
    makeShopIn(db.connectionString(), 80);
    TFDConnection holder;
    holder.setParam(QStringLiteral("Database"), db.connectionString());
    // The holder keeps the server's attachment open during the backup in both cases.
    holder.setConnected(true);

    TBackup b(true);
    QString name;
    const QString remote = GetParam().remoteForm ? db.connectionString() : db.path();
    ASSERT_TRUE(b.Backup(bcOxbury, bmStandard, remote, db.path(), name, false, 0, dateTimeZero(), true, 0, QString()));
    EXPECT_TRUE(QFileInfo(name).size() > 0);
    EXPECT_TRUE(QFileInfo(name).isReadable());
}

// The name generator makes each case's label its test name, so the two routes are listed as
// ServerPath and LocalPathRetried.
INSTANTIATE_TEST_SUITE_P(Routes, VaultlineServer,
                         ::testing::Values(ServerCase{"ServerPath", true}, ServerCase{"LocalPathRetried", false}),
                         [](const auto &info) { return std::string(info.param.label); });

}   // namespace
