// A database that cannot be opened is told with its name, the cause in words and the client
// library's own message: a missing file, a refused login, a server that does not answer.
#include "OpenFailure.h"
#include "DbFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <ostream>

namespace {

struct OpenCase {
    const char *label;
    bool viaServer;     // the shop through the server on 127.0.0.1
    QString database;   // "{shop}" stands for the shop's connection string, "{folder}" for its folder
    QString password;   // empty: the product's own
    QString cause;
    bool missing = false;   // databaseFileMissing: the file is not there
    friend void PrintTo(const OpenCase &c, std::ostream *os) { *os << c.label; }
};

class OpenFailureTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenFailureTest, NamesTheDatabaseTheCauseAndTheClientsMessage)
{
    const OpenCase &c = GetParam();
    if (c.viaServer && dbtest::serverTestsOff())
        GTEST_SKIP() << "PLIMSOLL_NO_SERVER=1: no Firebird server in this run";
    shop::ScratchDatabase db(c.viaServer);
    shop::createEmptyShop(db.connectionString());
    // A file in a folder that only this user may enter: there, but not for the server's user.
    const QString closed = db.folder() + QStringLiteral("/closed");
    ASSERT_TRUE(QDir().mkpath(closed)
                && QFile::setPermissions(closed, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QFile(closed + QStringLiteral("/shop.fdb")).open(QIODevice::WriteOnly);
    QString database = c.database;
    database.replace(QStringLiteral("{shop}"), db.connectionString()).replace(QStringLiteral("{folder}"), db.folder());

    TFDConnection conx;
    if (!c.password.isEmpty())
        conx.setParam(QStringLiteral("Password"), c.password);
    try {
        dbtest::connect(conx, database);
        FAIL() << "opened " << database.toStdString();
    } catch (const EDatabaseError &e) {
        const QString text = databaseOpenFailureText(database, e);
        EXPECT_TRUE(text.startsWith(QStringLiteral("Plimsoll cannot open the shop's database:\r\n") + database))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("The cause: ") + c.cause)) << text.toStdString();
        EXPECT_TRUE(text.endsWith(e.message())) << text.toStdString();
        EXPECT_EQ(databaseFileMissing(e), c.missing) << text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Causes, OpenFailureTest,
                         ::testing::Values(OpenCase{"MissingFile",
                                                    false,
                                                    QStringLiteral("{folder}/gone.fdb"),
                                                    {},
                                                    QStringLiteral("the database file does not exist."),
                                                    true},
                                           OpenCase{"MissingFileThroughTheServer",
                                                    true,
                                                    QStringLiteral("127.0.0.1:{folder}/gone.fdb"),
                                                    {},
                                                    QStringLiteral("the database file does not exist."),
                                                    true},
                                           OpenCase{"MissingFolderThroughTheServer",
                                                    true,
                                                    QStringLiteral("127.0.0.1:{folder}/no/such/folder/shop.fdb"),
                                                    {},
                                                    QStringLiteral("the database file does not exist."),
                                                    true},
                                           // The server's user may not enter the folder: the file is there.
                                           OpenCase{"ClosedToTheServer",
                                                    true,
                                                    QStringLiteral("127.0.0.1:{folder}/closed/shop.fdb"),
                                                    {},
                                                    QStringLiteral("the database file cannot be opened.")},
                                           OpenCase{"LoginRefused", true, QStringLiteral("{shop}"),
                                                    QStringLiteral("not-the-password"),
                                                    QStringLiteral("the database refused the login")},
                                           OpenCase{"NoServerAnswers",
                                                    false,
                                                    QStringLiteral("127.0.0.1/3999:{folder}/shop.fdb"),
                                                    {},
                                                    QStringLiteral("the database server cannot be reached")}),
                         [](const auto &info) { return std::string(info.param.label); });

}   // namespace
