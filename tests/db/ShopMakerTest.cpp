// Sample shops: what the program relies on is in them, the same seed gives the same shop, and
// the registry points at them.
#include "DbFixtures.h"
#include "Registry.h"
#include "TempRegistry.h"
#include "uNV32Reg.h"
#include "uTables.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>

namespace {

// Each test builds its own scratch database, and the helpers are static, so no state passes
// between tests.
class GeneratedShop : public ::testing::Test {
protected:
    // The recipe always has 400 products in 24 departments; only the seed and the newspaper
    // preselection vary from test to test. The default seed is the one most tests share.
    static shop::ShopSummary make(shop::ScratchDatabase &db, quint32 seed = 20221231, bool preselect = false)
    {
        shop::ShopRecipe recipe;
        recipe.database = db.connectionString();
        recipe.products = 400;
        recipe.departments = 24;
        recipe.seed = seed;
        recipe.preselectNewspapers = preselect;
        return shop::makeShop(recipe);
    }

    // Reads one value as text from the scratch database through dbtest::scalarFromOutside.
    static QString scalar(const shop::ScratchDatabase &db, const QString &sql)
    {
        return dbtest::scalarFromOutside(db.connectionString(), sql);
    }

    // Hashes every product's six columns as text with SHA-1, in SID order, putting '|' after each
    // value. Two shops give the same digest only if their rows match in content and order. The
    // separator keeps "1","23" apart from "12","3".
    static QByteArray productDigest(const shop::ScratchDatabase &db)
    {
        TFDConnection conx;
        dbtest::connect(conx, db.connectionString());
        TFDQuery q(conx);
        q.setSQL(
            QStringLiteral("select SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID, VAT_ID from TBL_PRODUCTS order by SID"));
        QCryptographicHash hash(QCryptographicHash::Sha1);
        // The query is opened in the loop's first clause and walked row by row until Eof.
        for (q.Open(); !q.Eof(); q.Next()) {
            for (int i = 0; i < q.fieldCount(); ++i)
                hash.addData(q.fieldAsText(i).toUtf8() + '|');
        }
        return hash.result();
    }
};

TEST_F(GeneratedShop, HoldsWhatTheProgramReads)
{
    shop::ScratchDatabase db;
    const shop::ShopSummary s = make(db);
    EXPECT_EQ(s.products, 400);
    EXPECT_EQ(scalar(db, QStringLiteral("select count(*) from TBL_PRODUCTS")), QStringLiteral("400"));
    EXPECT_EQ(scalar(db, QStringLiteral("select count(*) from TBL_DEPARTMENTS")), QString::number(s.departments));
    // There must be at least two sub-departments for each of the 24 departments, which makes at
    // least 48.
    EXPECT_GE(s.subDepartments, 2 * 24);
    EXPECT_GT(s.l3Departments, 0);

    // Exactly one department named NEWSPAPERS, with sub-departments and level-3 departments.
    EXPECT_EQ(scalar(db, QStringLiteral("select count(*) from TBL_DEPARTMENTS where DESCRIPTION = 'NEWSPAPERS'")),
              QStringLiteral("1"));
    // The NEWSPAPERS department found by its name must be the one whose id the summary reports.
    EXPECT_EQ(scalar(db, QStringLiteral("select DEPT_ID from TBL_DEPARTMENTS where DESCRIPTION = 'NEWSPAPERS'")),
              QString::number(s.newspapersDeptId));
    // Level-3 departments link to sub-departments through L2DID. This join counts the level-3
    // departments that sit under NEWSPAPERS.
    EXPECT_NE(
        scalar(db,
               QStringLiteral(
                   "select count(*) from TBL_L3DEPARTMENTS l3 join TBL_SUB_DEPARTMENTS l2 on l2.SUB_DEPT = l3.L2DID"
                   " where l2.DEPT_ID = %1")
                   .arg(s.newspapersDeptId)),
        QStringLiteral("0"));
    // Exactly one department may carry REPORT_GROUP 1.
    EXPECT_EQ(scalar(db, QStringLiteral("select count(*) from TBL_DEPARTMENTS where REPORT_GROUP = 1")),
              QStringLiteral("1"));
    EXPECT_NE(scalar(db, QStringLiteral("select count(*) from TBL_DEPARTMENTS where IS_ACTIVE = 'N'")),
              QStringLiteral("0"));
    EXPECT_NE(scalar(db, QStringLiteral("select count(*) from TBL_SUB_DEPARTMENTS where IS_ACTIVE = 'N'")),
              QStringLiteral("0"));
    // An inactive department with an active sub-department (shown as a parent).
    EXPECT_NE(scalar(db,
                     QStringLiteral(
                         "select count(*) from TBL_DEPARTMENTS d join TBL_SUB_DEPARTMENTS s on s.DEPT_ID = d.DEPT_ID"
                         " where d.IS_ACTIVE = 'N' and s.IS_ACTIVE = 'Y'")),
              QStringLiteral("0"));

    // Product names as the Windows product wrote them: Windows-1252 bytes, "&", "_", long ones.
    EXPECT_NE(scalar(db, QStringLiteral("select count(*) from TBL_PRODUCTS where DESCRIPTION containing x'E9'")),
              QStringLiteral("0"));
    // Names with "&", with "_" and longer than 30 characters all have to be present.
    EXPECT_NE(scalar(db, QStringLiteral("select count(*) from TBL_PRODUCTS where DESCRIPTION containing '&'")),
              QStringLiteral("0"));
    EXPECT_NE(scalar(db, QStringLiteral("select count(*) from TBL_PRODUCTS where position('_' in DESCRIPTION) > 0")),
              QStringLiteral("0"));
    EXPECT_NE(scalar(db, QStringLiteral("select count(*) from TBL_PRODUCTS where char_length(DESCRIPTION) > 30")),
              QStringLiteral("0"));
    // The first description that contains the byte x'A3' must read back as text containing "£10".
    const QString pound =
        scalar(db, QStringLiteral("select first 1 DESCRIPTION from TBL_PRODUCTS where DESCRIPTION containing x'A3'"));
    EXPECT_TRUE(pound.contains(QStringLiteral("£10"))) << qPrintable(pound);

    // The target VAT code is the one of type 2 starting on 2022-12-31.
    TFDConnection conx;
    dbtest::connect(conx, db.connectionString());
    TFDQuery q1(conx);
    // The lookup and the summary must both agree with shop::kTargetVat.
    EXPECT_EQ(lookupTargetVatCode(q1), shop::kTargetVat);
    EXPECT_EQ(s.targetVatId, shop::kTargetVat);
    // Without preselection FORCE_HIERARCHY stays "0"; the preselection test expects "1".
    EXPECT_EQ(
        lookupValue(q1, QStringLiteral("TBL_SETUP"), QStringLiteral("SETUP_ID"), QStringLiteral("FORCE_HIERARCHY"), 1),
        QStringLiteral("0"));
}

TEST_F(GeneratedShop, TriggerCarriesADepartmentsVatCodeToItsProducts)
{
    shop::ScratchDatabase db;
    const shop::ShopSummary s = make(db);
    const QString products =
        QStringLiteral("select count(*) from TBL_PRODUCTS where DEPT_ID = %1").arg(s.newspapersDeptId);
    const QString moved = QStringLiteral("select count(*) from TBL_PRODUCTS where DEPT_ID = %1 and VAT_ID = %2")
                              .arg(s.newspapersDeptId)
                              .arg(shop::kTargetVat);
    // Before any update, no newspaper product carries the target VAT code.
    ASSERT_EQ(scalar(db, moved), QStringLiteral("0"));
    shop::runSql(
        db.connectionString(),
        {QStringLiteral("update TBL_DEPARTMENTS set PURCH_VAT = 5 where DEPT_ID = %1").arg(s.newspapersDeptId)});
    EXPECT_EQ(scalar(db, moved), QStringLiteral("0"));   // only a change of VAT_ID fires it
    // This sets VAT_ID to 5, while the moved query counts shop::kTargetVat. The next check can
    // only pass while shop::kTargetVat is 5.
    shop::runSql(db.connectionString(),
                 {QStringLiteral("update TBL_DEPARTMENTS set VAT_ID = 5 where DEPT_ID = %1").arg(s.newspapersDeptId)});
    EXPECT_EQ(scalar(db, moved), scalar(db, products));
    // A non-zero count keeps the previous check from passing as 0 equals 0.
    EXPECT_NE(scalar(db, products), QStringLiteral("0"));
}

TEST_F(GeneratedShop, SameSeedSameShopOtherSeedOtherShop)
{
    shop::ScratchDatabase a, b, c;
    make(a, 7);
    make(b, 7);
    make(c, 8);
    // Seed 7 twice must give equal digests, and seed 8 must give a different one.
    EXPECT_EQ(productDigest(a), productDigest(b));
    EXPECT_NE(productDigest(a), productDigest(c));
}

TEST_F(GeneratedShop, PreselectionSetsBothSetupValues)
{
    shop::ScratchDatabase db;
    // Seed 1, with the newspapers preselected.
    make(db, 1, true);
    TFDConnection conx;
    dbtest::connect(conx, db.connectionString());
    TFDQuery q1(conx);
    const QString t = QStringLiteral("TBL_SETUP"), k = QStringLiteral("SETUP_ID");
    EXPECT_EQ(lookupValue(q1, t, k, QStringLiteral("FORCE_HIERARCHY"), 1), QStringLiteral("1"));
    EXPECT_EQ(lookupValue(q1, t, k, QStringLiteral("WHS_ID"), 1), QStringLiteral("1"));
}

TEST(ShopRegistry, EntriesPointTheSettingsAtTheShop)
{
    TempRegistry registry;
    shop::RegistrySpec recipe;
    recipe.name = QStringLiteral("Main");
    recipe.localPath = QStringLiteral("/srv/shops/main.fdb");
    recipe.serverPath = QStringLiteral("127.0.0.1:/srv/shops/main.fdb");
    recipe.colour = 255;
    recipe.vaultlinePath = QStringLiteral("/opt/plimsoll/lib/libvaultline.so");
    // The spec is written first; TNV32Reg then reads it back from the registry that TempRegistry
    // provides for this test.
    shop::writeRegistry(recipe);

    TNV32Reg settings;
    EXPECT_EQ(settings.root(), reg::Root::LocalMachine);
    // true gives the server path, false the local file path.
    EXPECT_EQ(settings.getLastUsedDBPath(true), recipe.serverPath);
    EXPECT_EQ(settings.getLastUsedDBPath(false), recipe.localPath);
    // The defaults passed here, 7 and then 0, differ from the expected values 0 and 255. The
    // values must therefore have been written, not fallen back to.
    EXPECT_EQ(settings.ReadInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 7), 0);
    EXPECT_EQ(settings.ReadInteger(QStringLiteral("Database\\List\\Main"), QStringLiteral("Colour"), 0), 255);
    // Each class id needs an InprocServer32 key under LocalMachine whose unnamed value is the
    // library path.
    for (const QString &clsid : shop::vaultlineClassIds()) {
        auto key = reg::Key::open(reg::Root::LocalMachine,
                                  QStringLiteral("SOFTWARE\\Classes\\CLSID\\%1\\InprocServer32").arg(clsid),
                                  reg::Access::Read, false);
        ASSERT_TRUE(key.has_value()) << qPrintable(clsid);
        EXPECT_EQ(key->readString(QString()), recipe.vaultlinePath);
    }
}

TEST(MkshopProgram, WritesDatabaseAndRegistryAndRefusesToOverwrite)
{
    shop::ScratchDatabase db;
    // mkshop is expected in the same folder as the test executable.
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/mkshop");
    const QString registry = db.folder() + QStringLiteral("/registry");
    const QStringList args = {QStringLiteral("--database"),    db.path(),
                              QStringLiteral("--products"),    QStringLiteral("50"),
                              QStringLiteral("--departments"), QStringLiteral("5"),
                              QStringLiteral("--registry"),    registry,
                              QStringLiteral("--server"),      QStringLiteral("shopserver"),
                              QStringLiteral("--name"),        QStringLiteral("Demo")};
    QProcess p;
    p.start(program, args);
    // The test waits at most 120000 ms, two minutes; on timeout waitForFinished returns false and
    // the test stops here.
    ASSERT_TRUE(p.waitForFinished(120000));
    // On failure, the program's stderr is shown with the message.
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    EXPECT_EQ(dbtest::scalarFromOutside(db.path(), QStringLiteral("select count(*) from TBL_PRODUCTS")),
              QStringLiteral("50"));
    QFile hive(registry + QStringLiteral("/HKLM.reg"));
    ASSERT_TRUE(hive.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(hive.readAll());
    // ServerPath joins the --server value and the database path, for example "shopserver:"
    // followed by db.path().
    EXPECT_TRUE(text.contains(QStringLiteral("\"ServerPath\"=\"shopserver:%1\"").arg(db.path()))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("\"DefaultDatabase\"=\"Demo\""))) << qPrintable(text);
    // The expected library lies in ../lib beside the program's folder, with the path cleaned. For
    // example, /x/bin gives /x/lib/libvaultline.so.
    const QString vaultline =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/libvaultline.so"));
    EXPECT_TRUE(text.contains(QStringLiteral("@=\"%1\"").arg(vaultline))) << qPrintable(text);

    // A second run with the same arguments, against a database that now exists, must fail and say
    // "exists already" on stderr.
    QProcess again;
    again.start(program, args);
    ASSERT_TRUE(again.waitForFinished(60000));
    EXPECT_NE(again.exitCode(), 0);
    EXPECT_TRUE(again.readAllStandardError().contains("exists already"));
}

}   // namespace
