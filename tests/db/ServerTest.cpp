// The same layer through the Firebird server on 127.0.0.1 ("host:path" connection strings).
#include "DbFixtures.h"
#include "uTables.h"

#include <ibase.h>

namespace {

class ThroughServer : public dbtest::EmptyShop {
protected:
    ThroughServer() : EmptyShop(true) {}

    void SetUp() override
    {
        // The check comes before EmptyShop::SetUp, so a skipped run never builds the scratch shop.
        if (dbtest::serverTestsOff())
            GTEST_SKIP() << "PLIMSOLL_NO_SERVER=1: no Firebird server in this run";
        // No skip otherwise: the test script always starts the server, so not reaching it fails.
        EmptyShop::SetUp();
    }
};

TEST_F(ThroughServer, HostAndPathReachTheDatabase)
{
    ASSERT_TRUE(database().startsWith(QStringLiteral("127.0.0.1:/")));
    // VAT code 5 is of type 2 and starts on 2022-12-31, so lookupTargetVatCode is expected to pick
    // it.
    fill({QStringLiteral("insert into TBL_SETUP (SETUP_ID, FORCE_HIERARCHY, WHS_ID) values (1, '1', '1')"),
          QStringLiteral("insert into TBL_VAT_CODES (VAT_ID, VAT_TYPE, VALID_FROM, VALID_TO, RATE) values (5, 2, "
                         "'2022-12-31', '2099-12-31', 0)")});
    TFDConnection conx;
    dbtest::connect(conx, database());
    TFDQuery q1(conx);
    EXPECT_EQ(lookupValue(q1, QStringLiteral("TBL_SETUP"), QStringLiteral("SETUP_ID"), QStringLiteral("WHS_ID"), 1),
              QStringLiteral("1"));
    EXPECT_EQ(lookupTargetVatCode(q1), 5);
    q1.Close();

    // Nested levels behave the same through the server.
    conx.StartTransaction();
    // This second StartTransaction opens a nested level. The Commit after the update ends only
    // that inner level, so a reader outside still sees "1". Only the outer Commit makes "3"
    // visible.
    conx.StartTransaction();
    q1.setSQL(QStringLiteral("update TBL_SETUP set WHS_ID = :W where SETUP_ID = :ID"));
    q1.setParamText(0, QStringLiteral("3"));
    q1.setParamInt(1, 1);
    q1.ExecSQL();
    q1.Close();
    conx.Commit();
    EXPECT_EQ(outside(QStringLiteral("select WHS_ID from TBL_SETUP")), QStringLiteral("1"));
    conx.Commit();
    conx.Close();
    EXPECT_EQ(outside(QStringLiteral("select WHS_ID from TBL_SETUP")), QStringLiteral("3"));
}

TEST_F(ThroughServer, RefusedLoginCarriesTheServersMessage)
{
    TFDConnection conx;
    conx.setParam(QStringLiteral("Password"), QStringLiteral("not-the-password"));
    conx.setParam(QStringLiteral("Database"), database());
    try {
        conx.setConnected(true);
        FAIL() << "a wrong password was accepted";
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("user name and password are not defined"))) << e.what();
        // The server's login failure has to keep its own error code and the standard SQLSTATE for
        // refused authorisation, not just its text.
        EXPECT_EQ(e.errorCode(), isc_login);
        EXPECT_EQ(e.sqlState(), QStringLiteral("28000"));
    }
    // After a refused login the connection must be left closed.
    EXPECT_FALSE(conx.connected());
}

TEST_F(ThroughServer, MakeShopThroughTheServer)
{
    // The second scratch database also goes through the server, under the file name made.fdb.
    shop::ScratchDatabase other(true, QStringLiteral("made.fdb"));
    shop::ShopRecipe recipe;
    recipe.database = other.connectionString();
    recipe.products = 120;
    recipe.departments = 6;
    const shop::ShopSummary summary = shop::makeShop(recipe);
    // The count is read through dbtest::scalarFromOutside and must match the number of products
    // makeShop reports.
    EXPECT_EQ(dbtest::scalarFromOutside(recipe.database, QStringLiteral("select count(*) from TBL_PRODUCTS")),
              QString::number(summary.products));
}

TEST(ServerErrors, NoServerListeningRaisesTheNetworkError)
{
    TFDConnection conx;
    // This connection string uses the host/port form with port 3999, where the test expects
    // nothing to listen.
    conx.setParam(QStringLiteral("Database"), QStringLiteral("127.0.0.1/3999:/tmp/plimsoll-nothing-here.fdb"));
    try {
        conx.setConnected(true);
        FAIL() << "a port where nothing listens was connected";
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("Unable to complete network request"))) << e.what();
        EXPECT_EQ(e.errorCode(), isc_network_error);
    }
}

}   // namespace
