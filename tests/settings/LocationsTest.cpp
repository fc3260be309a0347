// File locations found from the site settings, on real hive files and real folders.
#include "RegTestSupport.h"
#include "Registry.h"
#include "uLocations.h"
#include "uNV32Reg.h"
#include "uUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

class LocationsTest : public ::testing::Test {
public:
    ~LocationsTest() override
    {
        // Clearing the executable-name override before finalLocations leaves no test's fake
        // program path or computed folders behind for the next test, since the fixture is
        // destroyed after each test.
        setExeFileNameForTesting(QString());
        finalLocations();
    }

protected:
    // Created per test before any TNV32Reg object, so every setting the tests write, and every one
    // the location code reads, goes to this test's own hives.
    TempRegistry tmp;
    QTemporaryDir files;

    // Creates an empty file at a path below the temporary folder, making any missing parent
    // folders first; a failed open is recorded as a test failure but the path is still returned.
    QString makeFile(const QString &relative)
    {
        QString path = files.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path;
    }

    // Writes through TNV32Reg, so the entry lands in whichever root its probe picks; mode 0 stores
    // both paths as plain text.
    void addEntry(const QString &name, const QString &local, const QString &server)
    {
        TNV32Reg settings;
        settings.WriteString(QStringLiteral("Database\\List\\") + name, QStringLiteral("LocalPath"), local, 0);
        settings.WriteString(QStringLiteral("Database\\List\\") + name, QStringLiteral("ServerPath"), server, 0);
    }
};

}   // namespace

TEST_F(LocationsTest, LocalPathOf)
{
    addEntry(QStringLiteral("Main"), QStringLiteral("/srv/nv32/NV32.fdb"), QStringLiteral("shop:/srv/nv32/NV32.fdb"));
    addEntry(QStringLiteral("Old"), QStringLiteral("C:\\Data\\OLD.FDB"), QStringLiteral("C:\\Data\\Old.fdb"));
    addEntry(QStringLiteral("Same"), QStringLiteral("/mnt/copy.fdb"), QStringLiteral("/data/same.fdb"));
    addEntry(QStringLiteral("Void"), QString(), QStringLiteral("void:/x.fdb"));
    struct Case {
        const char *path;
        const char *expected;
    };
    // Matching ignores letter case, and a path that matches an entry's ServerPath gives that
    // entry's LocalPath exactly as stored, e.g. "c:\\data\\old.fdb" gives "C:\\Data\\OLD.FDB".
    const Case cases[] = {
        {"shop:/srv/nv32/NV32.fdb", "/srv/nv32/NV32.fdb"},   // an entry's ServerPath
        {"SHOP:/SRV/NV32/nv32.FDB", "/srv/nv32/NV32.fdb"},   // in any letter case
        {"other:/data/shop.fdb", ""},                        // a server path no entry knows
        {"/data/elsewhere.fdb", "/data/elsewhere.fdb"},      // a local path comes back unchanged
        {"D:\\Shop\\NV32.fdb", "D:\\Shop\\NV32.fdb"},        // and so does the drive-letter form
        {"c:\\data\\old.fdb", "C:\\Data\\OLD.FDB"},          // unless an entry's ServerPath is that path
        {"/data/same.fdb", "/mnt/copy.fdb"},
        {"void:/x.fdb", ""},   // the entry has no LocalPath
        {"", ""},
        {"relative/shop.fdb", ""},
    };
    for (const auto &c : cases) {
        // Names the failing input path in the output, since one loop checks every case.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(localPathOf(QLatin1String(c.path)), QLatin1String(c.expected));
    }
}

TEST_F(LocationsTest, EmptyPathMatchesAnEntryWithoutServerPath)
{
    // An entry with an empty ServerPath is the one matched by an empty path.
    addEntry(QStringLiteral("Local"), QStringLiteral("/data/local.fdb"), QString());
    EXPECT_EQ(localPathOf(QString()), QStringLiteral("/data/local.fdb"));
}

TEST_F(LocationsTest, ProgramFolderFromTheSettings)
{
    // The ProgramFolder setting names a folder that holds NV32Main.exe, and the test expects it to
    // win over the program's own folder.
    const QString main = makeFile(QStringLiteral("norvane/NV32Main.exe"));
    const QString folder = QFileInfo(main).absolutePath();
    {
        TNV32Reg settings;
        settings.WriteString(QString(), QStringLiteral("ProgramFolder"), folder, 0);
    }
    // Must come before initLocations, which works out the folders from the program path.
    setExeFileNameForTesting(makeFile(QStringLiteral("tool/bin/Plimsoll")));
    initLocations();
    // The stored folder comes back with a trailing slash added.
    EXPECT_EQ(programFolder(), folder + u'/');
    finalLocations();
    EXPECT_EQ(programFolder(), QString());
}

TEST_F(LocationsTest, ProgramFolderBesideTheProgram)
{
    // No ProgramFolder setting, but NV32Main.exe lies beside the program, so the program's own
    // folder is expected.
    makeFile(QStringLiteral("tool/bin/NV32Main.exe"));
    setExeFileNameForTesting(makeFile(QStringLiteral("tool/bin/Plimsoll")));
    initLocations();
    EXPECT_EQ(programFolder(), files.filePath(QStringLiteral("tool/bin/")));
    // The missing setting was stored as an empty text.
    auto k =
        reg::Key::open(reg::Root::LocalMachine, QStringLiteral("SOFTWARE\\Norvane\\NV32"), reg::Access::Read, false);
    ASSERT_TRUE(k);
    ASSERT_TRUE(k->valueExists(QStringLiteral("ProgramFolder")));
    EXPECT_EQ(k->readString(QStringLiteral("ProgramFolder")), QString());
}

TEST_F(LocationsTest, ProgramFolderFallsBackToTheParentFolder)
{
    {
        TNV32Reg settings;
        // The setting names a folder that does not exist, and nothing lies beside the program.
        settings.WriteString(QString(), QStringLiteral("ProgramFolder"), files.filePath(QStringLiteral("nowhere")), 0);
    }
    setExeFileNameForTesting(makeFile(QStringLiteral("tool/bin/Plimsoll")));
    initLocations();
    EXPECT_EQ(programFolder(), files.filePath(QStringLiteral("tool/")));   // not checked further
}

TEST_F(LocationsTest, DataAndTemporaryFolders)
{
    const QString data = files.filePath(QStringLiteral("shop/data"));
    // The entry is named "Main", while the last-used name is stored as "main", so finding it
    // relies on matching that ignores case.
    addEntry(QStringLiteral("Main"), data + QStringLiteral("/NV32.fdb"),
             QStringLiteral("shop:") + data + QStringLiteral("/NV32.fdb"));
    {
        TNV32Reg settings;
        settings.SetlastUsedDB(QStringLiteral("main"));
    }
    EXPECT_EQ(localDBPath(), data + QStringLiteral("/NV32.fdb"));
    EXPECT_EQ(dataFolder(), data + u'/');
    EXPECT_TRUE(QFileInfo(data).isDir()) << "the data folder is created when missing";
    // With false the temporary folder is "Temp" below the data folder, and the test expects it to
    // be created; with true it is the system temporary folder.
    EXPECT_EQ(tempFolder(false), data + QStringLiteral("/Temp/"));
    EXPECT_TRUE(QFileInfo(data + QStringLiteral("/Temp")).isDir());
    EXPECT_EQ(tempFolder(true), QDir::tempPath() + u'/');
}
