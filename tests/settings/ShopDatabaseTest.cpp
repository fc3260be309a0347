// The database the start-up opens: a fault of the settings is told as what it is and where it
// lies, nothing is written for it, and a sound entry is read as the settings class reads it.
#include "ShopDatabase.h"
#include "RegTestSupport.h"

#include <ostream>

namespace {

struct SettingsCase {
    const char *label;
    QStringList hklm;              // the machine-wide hive's lines; empty: no file
    QString expectedPath;          // the path returned, or empty when the read must fail
    QStringList expectedPhrases;   // in the error's text ("{hive}" is the hive's path)
    bool hklmUnchanged;            // the hive file as it was (nothing written back)
    friend void PrintTo(const SettingsCase &c, std::ostream *os) { *os << c.label; }
};

const QString kKey = QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\NV32\\Database");

class ShopDatabaseTest : public ::testing::TestWithParam<SettingsCase> {
protected:
    TempRegistry registry;
};

TEST_P(ShopDatabaseTest, FaultsAreToldWithTheirPlace)
{
    const SettingsCase &c = GetParam();
    if (!c.hklm.isEmpty())
        writeHive(registry.hklm(), c.hklm);
    const QByteArray before = readBytes(registry.hklm());

    if (c.expectedPath.isEmpty()) {
        try {
            const QString path = configuredDatabasePath();
            FAIL() << "read " << path.toStdString();
        } catch (const ERegistryException &e) {
            for (QString phrase : c.expectedPhrases) {
                phrase.replace(QStringLiteral("{hive}"), registry.hklm());
                EXPECT_TRUE(e.message().contains(phrase)) << e.what() << "\n  lacks: " << phrase.toStdString();
            }
        }
    } else {
        EXPECT_EQ(configuredDatabasePath(), c.expectedPath);
    }
    if (c.hklmUnchanged) {
        EXPECT_EQ(readBytes(registry.hklm()), before);
    }
    // Nothing goes to the per-user hive instead.
    EXPECT_FALSE(QFile::exists(registry.hkcu()));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ShopDatabaseTest,
    ::testing::Values(
        SettingsCase{"HiveThatCannotBeParsed",
                     {kKey + u']', QStringLiteral("\"DefaultDatabase\"=\"MAIN"), kKey + QStringLiteral("\\List\\MAIN]"),
                      QStringLiteral("\"ServerPath\"=\"/srv/shop.fdb\"")},
                     {},
                     {QStringLiteral("cannot read its settings"), QStringLiteral("\"{hive}\""),
                      QStringLiteral("line 4"), QStringLiteral("closing quote")},
                     true},
        SettingsCase{
            "NothingConfigured",
            {QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\NV32]")},
            {},
            {QStringLiteral("Plimsoll cannot open the shop's database: no database is configured"),
             QStringLiteral("There are no database entries."),
             QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\NV32\\Database, in the settings file {hive}")},
            true},
        SettingsCase{"EntryThatDoesNotExist",
                     {kKey + u']', QStringLiteral("\"DefaultDatabase\"=\"branch2\""),
                      kKey + QStringLiteral("\\List\\SHOP]"), QStringLiteral("\"ServerPath\"=\"/srv/shop.fdb\""),
                      kKey + QStringLiteral("\\List\\MAIN]"), QStringLiteral("\"ServerPath\"=\"/srv/main.fdb\"")},
                     {},
                     {QStringLiteral("the database entry BRANCH2 named by DefaultDatabase does not exist. The entries "
                                     "there are: MAIN, SHOP."),
                      QStringLiteral("NV32\\Database\\List, in the settings file {hive}")},
                     true},
        SettingsCase{"EntryWithoutServerPath",
                     {kKey + u']', QStringLiteral("\"DefaultDatabase\"=\"MAIN\""),
                      kKey + QStringLiteral("\\List\\MAIN]"), QStringLiteral("\"LocalPath\"=\"/srv/main.fdb\"")},
                     {},
                     {QStringLiteral("the database entry MAIN has no ServerPath.")},
                     false},
        SettingsCase{"EntryFoundWhateverItsLetterCase",
                     {kKey + u']', QStringLiteral("\"DefaultDatabase\"=\"main\""),
                      kKey + QStringLiteral("\\List\\Main]"),
                      QStringLiteral("\"ServerPath\"=\"localhost:/srv/main.fdb\"")},
                     QStringLiteral("localhost:/srv/main.fdb"),
                     {},
                     false}),
    [](const auto &info) { return std::string(info.param.label); });

}   // namespace
