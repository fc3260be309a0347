// TNV32Reg on real hive files: the settings root, typed reads with write-back, the database
// list, fonts, deletion, name lists and the command mailbox.
#include "RegTestSupport.h"
#include "Registry.h"
#include "uNV32Reg.h"
#include "uUtils.h"

#include <QFont>
#include <QLocale>
#include <QtEndian>
#include <cstring>

using reg::Access;
using reg::Key;
using reg::Root;
using reg::ValueType;

namespace {

// The settings root, opened below either the machine or the user root.
const QString kProduct = QStringLiteral("SOFTWARE\\Norvane\\NV32");

std::optional<Key> productKey(Root root, const QString &section = QString(), Access access = Access::Read)
{
    // The last argument is true only for Access::All, so a read-only open used to check whether a
    // key exists does not create it.
    return Key::open(root, section.isEmpty() ? kProduct : kProduct + u'\\' + section, access, access == Access::All);
}

// Gives nullopt both for a missing key and for a missing value, which lets the tests check a
// value's presence and its stored type.
std::optional<reg::ValueInfo> valueOf(Root root, const QString &section, const QString &name)
{
    auto k = productKey(root, section);
    return k ? k->value(name) : std::nullopt;
}

class NV32RegTest : public ::testing::Test {
protected:
    TempRegistry tmp;

    // The machine-wide hive exists but may not be written: the settings go to HKEY_CURRENT_USER.
    void lockMachineHive(const QStringList &lines = {})
    {
        // The hive is written before it is made read-only, since the order cannot be reversed.
        writeHive(tmp.hklm(), lines);
        makeReadOnly(tmp.hklm());
    }

    // An entry below "Database\List" in the settings root.
    void addEntry(Root root, const QString &name, const QString &local, const QString &server, int colour)
    {
        // Writes through Key directly, bypassing TNV32Reg's probe and write-back; the ASSERT_TRUE
        // leaves only this helper, so the calling test goes on.
        auto k = productKey(root, QStringLiteral("Database\\List\\") + name, Access::All);
        ASSERT_TRUE(k);
        k->writeString(QStringLiteral("LocalPath"), local);
        k->writeString(QStringLiteral("ServerPath"), server);
        k->writeInteger(QStringLiteral("Colour"), colour);
    }
};

}   // namespace

TEST_F(NV32RegTest, WritableMachineHiveHoldsTheSettings)
{
    TNV32Reg settings;
    // The probe finds the machine hive writable, and the check that the user hive file was never
    // made shows nothing went there.
    EXPECT_EQ(settings.root(), Root::LocalMachine);
    EXPECT_TRUE(productKey(Root::LocalMachine)) << "the product key is created by the probe";
    settings.WriteInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 32);
    EXPECT_EQ(productKey(Root::LocalMachine, QStringLiteral("Debug"))->readInteger(QStringLiteral("DebugLevel")), 32);
    EXPECT_FALSE(QFileInfo::exists(tmp.hkcu()));
}

// The probe runs as root here: only the missing write bits make the machine hive read-only.
TEST_F(NV32RegTest, ReadOnlyMachineHiveFallsBackToTheUser)
{
    lockMachineHive({"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\NV32]", "\"NVOffice\"=dword:00000001"});
    // A snapshot of the bytes, to prove below that the read-only hive was not rewritten.
    const QByteArray machine = readBytes(tmp.hklm());
    TNV32Reg settings;
    EXPECT_EQ(settings.root(), Root::CurrentUser);
    // The machine's value is not consulted; the default is read and stored for the user.
    EXPECT_EQ(settings.ReadInteger(QString(), QStringLiteral("NVOffice"), 0), 0);
    EXPECT_EQ(productKey(Root::CurrentUser)->readInteger(QStringLiteral("NVOffice")), 0);
    EXPECT_EQ(readBytes(tmp.hklm()), machine);
}

TEST_F(NV32RegTest, BrokenMachineHiveFallsBackToTheUser)
{
    // Content that is not a hive makes the probe choose the user root, and the test checks the
    // file is left as it was.
    writeBytes(tmp.hklm(), "not a registry file\n");
    TNV32Reg settings;
    EXPECT_EQ(settings.root(), Root::CurrentUser);
    EXPECT_EQ(readBytes(tmp.hklm()), QByteArray("not a registry file\n"));
}

TEST_F(NV32RegTest, ProbeRunsForEveryObject)
{
    {
        TNV32Reg first;
        EXPECT_EQ(first.root(), Root::LocalMachine);
    }
    // Only the second object sees the read-only hive, so the root is decided again for each new
    // object.
    makeReadOnly(tmp.hklm());
    TNV32Reg second;
    EXPECT_EQ(second.root(), Root::CurrentUser);
}

TEST_F(NV32RegTest, MissingNVOfficeIsStoredAsZeroInTheProductKey)
{
    // An empty section reads the product key itself; the missing value is stored as a dword 0, and
    // no subkey count above 0 shows no section key was made.
    EXPECT_EQ(readRegInteger(QStringLiteral("NVOffice"), QString(), 0), 0);
    const auto v = valueOf(Root::LocalMachine, QString(), QStringLiteral("NVOffice"));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, ValueType::Dword);
    EXPECT_EQ(productKey(Root::LocalMachine)->subKeyCount(), 0);
    EXPECT_EQ(readRegInteger(QStringLiteral("NVOffice"), QString(), 7), 0) << "the stored value wins over the default";
}

TEST_F(NV32RegTest, NVOfficeStoredAsTextRaisesAndIsNotWrittenBack)
{
    // A text value where an integer is read raises an error whose exact message is checked, and
    // the unchanged bytes show no write-back happens on that failure.
    writeHive(tmp.hklm(), {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\NV32]", "\"NVOffice\"=\"1\""});
    const QByteArray before = readBytes(tmp.hklm());
    try {
        readRegInteger(QStringLiteral("NVOffice"), QString(), 0);
        ADD_FAILURE() << "no error";
    } catch (const ERegistryException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid data type for 'NVOffice'"));
    }
    EXPECT_EQ(readBytes(tmp.hklm()), before);
}

// Each read returns the value in the form of its mode and stores it back in that mode's type.
TEST_F(NV32RegTest, ReadsWriteBackInTheTypeOfTheirMode)
{
    writeHive(tmp.hklm(),
              {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\NV32\\S]",
               "\"Expand\"=hex(2):25,00,41,00,25,00,5c,00,62,00,00,00",   // %A%\b
               "\"Int\"=dword:fffffffe", "\"Text\"=\"abc\""});
    struct Case {
        const char *name;
        int mode;
        const char *defaultValue;
        const char *expected;
        ValueType storedType;
    };
    // Mode 0 and any unknown mode (7) read text, mode 1 reads an integer, mode 2 reads a double; a
    // missing value gives the default, stored in the mode's type, e.g. "NewFloat" in mode 2 is
    // stored as binary.
    const Case cases[] = {
        {"Expand", 0, "", "%A%\\b", ValueType::Sz},   // read unexpanded, written back as REG_SZ
        {"Int", 1, "0", "-2", ValueType::Dword},       {"Text", 0, "x", "abc", ValueType::Sz},
        {"Text", 7, "x", "abc", ValueType::Sz},   // any other mode is text
        {"NewText", 0, "dflt", "dflt", ValueType::Sz}, {"NewInt", 1, "12", "12", ValueType::Dword},
        {"NewFloat", 2, "0", "0", ValueType::Binary},
    };
    TNV32Reg settings;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode));
        EXPECT_EQ(
            settings.ReadString(QStringLiteral("S"), QLatin1String(c.name), QLatin1String(c.defaultValue), c.mode),
            QLatin1String(c.expected));
        const auto v = valueOf(Root::LocalMachine, QStringLiteral("S"), QLatin1String(c.name));
        ASSERT_TRUE(v);
        EXPECT_EQ(v->type, c.storedType);
    }
    // The expandable value was rewritten as REG_SZ, but its text stays unexpanded.
    EXPECT_EQ(productKey(Root::LocalMachine, QStringLiteral("S"))->readString(QStringLiteral("Expand")),
              QStringLiteral("%A%\\b"));
}

TEST_F(NV32RegTest, ReadIntegerFallsBackToItsDefaultOnlyForMissingValues)
{
    TNV32Reg settings;
    EXPECT_EQ(settings.ReadInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 5), 5);
    // The smallest 32-bit value is written as -2147483647 - 1, since the literal 2147483648 does
    // not fit an int; it survives the round trip.
    settings.WriteInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), -2147483647 - 1);
    EXPECT_EQ(settings.ReadInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 5), -2147483647 - 1);
    settings.WriteString(QStringLiteral("Debug"), QStringLiteral("Name"), QStringLiteral("text"), 0);
    // A stored text is not replaced by the default: reading it as an integer throws.
    EXPECT_THROW(settings.ReadInteger(QStringLiteral("Debug"), QStringLiteral("Name"), 5), ERegistryException);
    // Mode 1 asks for an integer, and "12a" is not one; the test expects PlimsollError here, not
    // the registry's exception type.
    EXPECT_THROW(settings.WriteString(QStringLiteral("Debug"), QStringLiteral("X"), QStringLiteral("12a"), 1),
                 PlimsollError);
}

// The double travels as its 15-digit text: a value that needs 17 digits comes back rounded,
// and is stored rounded by the write-back.
TEST_F(NV32RegTest, DoubleIsStoredThroughItsFifteenDigitText)
{
    TNV32Reg settings;
    const double exact = 0.1 + 0.2;   // 0.30000000000000004
    ASSERT_NE(exact, 0.3);
    {
        auto k = productKey(Root::LocalMachine, QStringLiteral("F"), Access::All);
        // Written as raw binary so the read below starts from the unrounded value.
        k->writeDouble(QStringLiteral("Sum"), exact);
    }
    // Mode 2 turns the double into 15 significant digits, so 0.30000000000000004 reads as "0.3",
    // and its write-back stores 0.3 as an 8-byte binary.
    EXPECT_EQ(settings.ReadString(QStringLiteral("F"), QStringLiteral("Sum"), QStringLiteral("0"), 2),
              QStringLiteral("0.3"));
    EXPECT_EQ(productKey(Root::LocalMachine, QStringLiteral("F"))->readDouble(QStringLiteral("Sum")), 0.3);
    EXPECT_EQ(productKey(Root::LocalMachine, QStringLiteral("F"))->readBinary(QStringLiteral("Sum")).size(), 8);

    settings.writeFloat(QStringLiteral("F"), QStringLiteral("Pi"), 3.14159265358979323846);
    // Pi keeps 15 significant digits: 3.14159265358979.
    EXPECT_EQ(settings.readFloat(QStringLiteral("F"), QStringLiteral("Pi")), 3.14159265358979);
    EXPECT_EQ(settings.readFloat(QStringLiteral("F"), QStringLiteral("Missing")), 0.0);

    {
        auto k = productKey(Root::LocalMachine, QStringLiteral("F"), Access::All);
        k->writeBinary(QStringLiteral("Short"), QByteArray(4, '\0'));
    }
    // A 4-byte binary value is not a double, so readFloat throws rather than reading it.
    EXPECT_THROW(settings.readFloat(QStringLiteral("F"), QStringLiteral("Short")), ERegistryException);
}

TEST_F(NV32RegTest, DoubleTextUsesTheLocaleAndExponentForm)
{
    struct Case {
        double value;
        const char *c;
        const char *german;
    };
    const Case cases[] = {
        {1.5, "1.5", "1,5"},          {-2.25, "-2.25", "-2,25"},
        {100, "100", "100"},          {1e20, "1E20", "1E20"},
        {1.5e-7, "1.5E-7", "1,5E-7"}, {123456789012345.0, "123456789012345", "123456789012345"},
        {0.0001, "0.0001", "0,0001"},
    };
    TNV32Reg settings;
    // The default locale sets the decimal separator of the text, while large and small values use
    // "E" with no plus sign or leading zeros; readFloat gets the exact value back in both locales.
    for (const auto &locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
        QLocale::setDefault(locale);
        const bool german = locale.language() == QLocale::German;
        for (const auto &c : cases) {
            const QString expected = QLatin1String(german ? c.german : c.c);
            SCOPED_TRACE(expected.toStdString());
            settings.writeFloat(QStringLiteral("F"), QStringLiteral("V"), c.value);
            EXPECT_EQ(settings.ReadString(QStringLiteral("F"), QStringLiteral("V"), QStringLiteral("0"), 2), expected);
            EXPECT_EQ(settings.readFloat(QStringLiteral("F"), QStringLiteral("V")), c.value);
        }
    }
    // Restores the C locale so later tests do not format with a comma.
    QLocale::setDefault(QLocale::c());
}

TEST_F(NV32RegTest, SectionThatCannotBeWrittenMakesWritesDoNothing)
{
    lockMachineHive();
    writeHive(tmp.hkcu(), {"[HKEY_CURRENT_USER\\SOFTWARE\\Norvane\\NV32\\Debug]", "\"DebugLevel\"=dword:00000003"});
    // Both hives are now read-only; the user hive holds DebugLevel 3.
    makeReadOnly(tmp.hkcu());
    const QByteArray before = readBytes(tmp.hkcu());
    TNV32Reg settings;
    // Reads still work: a stored value is returned, and a missing one gives its default, though
    // its write-back cannot be saved.
    EXPECT_EQ(settings.ReadInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 0), 3);
    EXPECT_EQ(settings.ReadString(QStringLiteral("Other"), QStringLiteral("X"), QStringLiteral("d"), 0),
              QStringLiteral("d"));
    settings.WriteInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 9);
    // The write is dropped without an error, and the file is byte for byte the same.
    EXPECT_EQ(readBytes(tmp.hkcu()), before);
}

TEST_F(NV32RegTest, FailedSaveRaisesTheWriteError)
{
    TNV32Reg settings;
    // Written before the size limit, so the hive and section already exist and the later failure
    // can only come from saving.
    settings.WriteString(QStringLiteral("S"), QStringLiteral("V"), QStringLiteral("x"), 0);
    // Files may not grow beyond a few bytes (which stops root as well): the new hive cannot be
    // written.
    const FileSizeLimit limit(8);
    // Changing the value needs the hive to be saved again, which the size limit stops; the write
    // reports it as ERegistryException.
    EXPECT_THROW(settings.WriteString(QStringLiteral("S"), QStringLiteral("V"), QStringLiteral("y"), 0),
                 ERegistryException);
}

TEST_F(NV32RegTest, TwoObjectsInOneProcessSeeEachOthersChanges)
{
    TNV32Reg a;
    TNV32Reg b;
    // Both objects use the same hive file, so a change by one is seen by the other's next read.
    a.SetlastUser(QStringLiteral("ann"));
    EXPECT_EQ(b.GetlastUser(), QStringLiteral("ann"));
    b.SetlastUser(QStringLiteral("bob"));
    EXPECT_EQ(a.GetlastUser(), QStringLiteral("bob"));
}

TEST_F(NV32RegTest, SecondProcessChangeBetweenTwoReads)
{
    TNV32Reg settings;
    settings.SetlastUsedDB(QStringLiteral("Main"));
    // The name is given back upper-cased: "Main" becomes "MAIN".
    EXPECT_EQ(settings.GetlastUsedDB(), QStringLiteral("MAIN"));
    // Another process writes the name; the next read sees "BACKUP", so the value is read again
    // each time.
    runHelper({"set", "Database", "DefaultDatabase", "backup"});
    EXPECT_EQ(settings.GetlastUsedDB(), QStringLiteral("BACKUP"));
}

TEST_F(NV32RegTest, LastUsedDatabaseEntryIsFoundWhateverItsCase)
{
    TNV32Reg settings;
    addEntry(Root::LocalMachine, QStringLiteral("Main"), QStringLiteral("/data/nv32.fdb"),
             QStringLiteral("shop:/data/nv32.fdb"), 0);
    settings.SetlastUsedDB(QStringLiteral("main"));
    // true gives the entry's ServerPath, false its LocalPath; "main" finds "Main" whatever the
    // case.
    EXPECT_EQ(settings.getLastUsedDBPath(true), QStringLiteral("shop:/data/nv32.fdb"));
    EXPECT_EQ(settings.getLastUsedDBPath(false), QStringLiteral("/data/nv32.fdb"));
    // The write-back went into the existing entry: no second key under the upper-cased name.
    QStringList names;
    settings.GetKeyNames(QStringLiteral("Database\\List"), names);
    EXPECT_EQ(names, QStringList{"Main"});
    EXPECT_EQ(productKey(Root::LocalMachine, QStringLiteral("Database"))->readString(QStringLiteral("DefaultDatabase")),
              QStringLiteral("main"))
        << "the entry name is stored unchanged";
}

TEST_F(NV32RegTest, UnknownLastUsedEntryIsCreatedUpperCasedWithAnEmptyPath)
{
    TNV32Reg settings;
    addEntry(Root::LocalMachine, QStringLiteral("Main"), QStringLiteral("/data/nv32.fdb"),
             QStringLiteral("shop:/data/nv32.fdb"), 0);
    // No entry is called "gone": the read of ServerPath writes back an empty one, under the
    // upper-cased name GONE.
    settings.SetlastUsedDB(QStringLiteral("gone"));
    EXPECT_EQ(settings.getLastUsedDBPath(true), QString());
    auto entry = productKey(Root::LocalMachine, QStringLiteral("Database\\List\\GONE"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->path(), kProduct + QStringLiteral("\\Database\\List\\GONE"));
    EXPECT_EQ(entry->valueNames(), QStringList{"ServerPath"});
    EXPECT_EQ(entry->readString(QStringLiteral("ServerPath")), QString());
}

TEST_F(NV32RegTest, MissingLastUsedEntryNameGivesAnEmptyPath)
{
    TNV32Reg settings;
    addEntry(Root::LocalMachine, QStringLiteral("Main"), QStringLiteral("/data/nv32.fdb"),
             QStringLiteral("shop:/data/nv32.fdb"), 0);
    // With no last-used name, the empty name opens Database\List itself, and the write-back of the
    // missing LocalPath lands there.
    EXPECT_EQ(settings.getLastUsedDBPath(false), QString());
    EXPECT_TRUE(valueOf(Root::LocalMachine, QStringLiteral("Database"), QStringLiteral("DefaultDatabase")));
    EXPECT_EQ(productKey(Root::LocalMachine, QStringLiteral("Database\\List"))->readString(QStringLiteral("LocalPath")),
              QString());
}

TEST_F(NV32RegTest, DatabaseListAndItsIndex)
{
    TNV32Reg settings;
    QStringList list{"stale"};
    // The stale entry is cleared, and with no named default and no entries the index is 0.
    EXPECT_EQ(settings.getDBDetails(list, QStringLiteral(";"), QString()), 0) << "empty default, no list";
    EXPECT_TRUE(list.isEmpty());
    EXPECT_TRUE(valueOf(Root::LocalMachine, QStringLiteral("Database"), QStringLiteral("DefaultDatabase")))
        << "the last-used name is read with its write-back";
    // A named default with no such entry gives -1.
    EXPECT_EQ(settings.getDBDetails(list, QStringLiteral(";"), QStringLiteral("Main")), -1) << "no entry named so";

    addEntry(Root::LocalMachine, QStringLiteral("zeta"), QStringLiteral("/z.fdb"), QStringLiteral("srv:/z.fdb"),
             -16777201);
    addEntry(Root::LocalMachine, QStringLiteral("Alpha"), QStringLiteral("/a.fdb"), QStringLiteral("srv:/a.fdb"), 255);
    {
        auto k = productKey(Root::LocalMachine, QStringLiteral("Database\\List\\Mid"), Access::All);
        // Mid has no paths and a text Colour, so its line below is "Mid|||0".
        k->writeString(QStringLiteral("Colour"), QStringLiteral("red"));   // not an integer: 0
    }
    struct Case {
        const char *lastUsed;
        const char *defaultDB;
        int expected;
    };
    // A non-empty default decides the index; otherwise the last-used name, ignoring case, does:
    // "mid" gives 1 and "ZETA" 2; an unknown last-used name gives 0, while an unknown default
    // gives -1.
    const Case cases[] = {
        {"", "", 0}, {"mid", "", 1}, {"ZETA", "", 2}, {"zeta", "ALPHA", 0}, {"zeta", "nothing", -1}, {"nothing", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.lastUsed) + "/" + c.defaultDB);
        settings.SetlastUsedDB(QLatin1String(c.lastUsed));
        EXPECT_EQ(settings.getDBDetails(list, QStringLiteral("|"), QLatin1String(c.defaultDB)), c.expected);
        // The list is the same in every case: name, local path, server path and colour joined by
        // the separator, in the order shown.
        EXPECT_EQ(list, (QStringList{"Alpha|/a.fdb|srv:/a.fdb|255", "Mid|||0", "zeta|/z.fdb|srv:/z.fdb|-16777201"}));
    }
    // The listing does not write back what it reads.
    EXPECT_FALSE(valueOf(Root::LocalMachine, QStringLiteral("Database\\List\\Mid"), QStringLiteral("LocalPath")));
}

TEST_F(NV32RegTest, DatabaseListWithAPathThatIsNoTextRaises)
{
    for (const QString &name : {QStringLiteral("LocalPath"), QStringLiteral("ServerPath")}) {
        SCOPED_TRACE(name.toStdString());
        // A fresh registry for each round, so the previous round's integer value is gone.
        TempRegistry own;
        auto k = productKey(Root::LocalMachine, QStringLiteral("Database\\List\\Main"), Access::All);
        // An integer where a path text belongs makes the listing throw, naming that value.
        k->writeInteger(name, 1);
        TNV32Reg settings;
        QStringList list;
        try {
            settings.getDBDetails(list, QStringLiteral(";"), QString());
            ADD_FAILURE() << "no error";
        } catch (const ERegistryException &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid data type for '%1'").arg(name));
        }
    }
}

// A user who may not write the settings still gets the list of databases.
TEST_F(NV32RegTest, DatabaseListNeedsOnlyReadAccess)
{
    lockMachineHive();
    writeHive(tmp.hkcu(),
              {"[HKEY_CURRENT_USER\\SOFTWARE\\Norvane\\NV32\\Database\\List\\Main]", "\"LocalPath\"=\"/data/nv32.fdb\"",
               "\"ServerPath\"=\"shop:/data/nv32.fdb\""});
    makeReadOnly(tmp.hkcu());
    TNV32Reg settings;
    QStringList list;
    // "main" is matched to "Main" at index 0 through read-only hives, and the missing Colour is
    // listed as 0.
    EXPECT_EQ(settings.getDBDetails(list, QStringLiteral(";"), QStringLiteral("main")), 0);
    EXPECT_EQ(list, QStringList{"Main;/data/nv32.fdb;shop:/data/nv32.fdb;0"});
}

TEST_F(NV32RegTest, ReadFontAppliesTheStoredFields)
{
    TNV32Reg settings;
    // The fields are family, point size, style and colour; style 1 is bold.
    settings.WriteString(QStringLiteral("Fonts"), QStringLiteral("Grid"), QStringLiteral("Segoe UI;11;1;0"), 0);
    QFont font(QStringLiteral("Sans"), 9);
    font.setItalic(true);
    qint32 colour = 99;
    settings.ReadFont(QStringLiteral("Fonts"), QStringLiteral("Grid"), font, colour);
    EXPECT_EQ(font.family(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(font.pointSize(), 11);
    EXPECT_TRUE(font.bold());
    EXPECT_FALSE(font.italic()) << "the style is applied as a whole";
    EXPECT_EQ(colour, 0);

    // All four style bits, a colour beyond 32 bits keeps its low 32 bits, a style its low 8.
    settings.WriteString(QStringLiteral("Fonts"), QStringLiteral("Full"), QStringLiteral("Mono;8;270;4294967295"), 0);
    // Style 270 keeps its low 8 bits, 14 = 2 + 4 + 8: italic, underline and strike-out, and no
    // bold (1); 4294967295 has all of its low 32 bits set, so the colour is -1.
    settings.ReadFont(QStringLiteral("Fonts"), QStringLiteral("Full"), font, colour);
    EXPECT_EQ(font.family(), QStringLiteral("Mono"));
    EXPECT_FALSE(font.bold());
    EXPECT_TRUE(font.italic() && font.underline() && font.strikeOut());
    EXPECT_EQ(colour, -1);
}

// Missing or unreadable numbers count as 0; a size of 0 (or below) leaves the font's size,
// since a font cannot have that size, while the style and colour of 0 are applied.
TEST_F(NV32RegTest, ReadFontFieldsThatAreMissingOrNotNumbers)
{
    struct Case {
        const char *value;
        const char *family;
        int points;
        bool bold;
        bool italic;
        qint32 colour;
    };
    // "Mono;big;x;$FF": the size and style are unreadable and count as 0, so the size stays 9 and
    // both bold and italic are cleared, while "$FF" reads as 255; ";14;2;1" sets an empty family.
    const Case cases[] = {
        {"Courier", "Courier", 9, false, false, 0}, {"Mono;0;1;7", "Mono", 9, true, false, 7},
        {"Mono;-4;1;7", "Mono", 9, true, false, 7}, {"Mono;big;x;$FF", "Mono", 9, false, false, 255},
        {"Mono;12;3", "Mono", 12, true, true, 0},   {";14;2;1", "", 14, false, true, 1},
    };
    TNV32Reg settings;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        settings.WriteString(QStringLiteral("Fonts"), QStringLiteral("F"), QLatin1String(c.value), 0);
        QFont font(QStringLiteral("Sans"), 9);
        font.setItalic(true);
        qint32 colour = 99;
        settings.ReadFont(QStringLiteral("Fonts"), QStringLiteral("F"), font, colour);
        EXPECT_EQ(font.family(), QLatin1String(c.family));
        EXPECT_EQ(font.pointSize(), c.points);
        EXPECT_EQ(font.bold(), c.bold);
        EXPECT_EQ(font.italic(), c.italic);
        EXPECT_EQ(colour, c.colour);
    }
}

TEST_F(NV32RegTest, ReadFontOfAMissingOrBadValueLeavesTheFont)
{
    TNV32Reg settings;
    const QFont original(QStringLiteral("Sans"), 9, QFont::Bold);
    QFont font = original;
    // A missing value leaves the font alone, and an empty text is stored for it.
    settings.ReadFont(QStringLiteral("Fonts"), QStringLiteral("Missing"), font);
    EXPECT_EQ(font, original);
    const auto stored = valueOf(Root::LocalMachine, QStringLiteral("Fonts"), QStringLiteral("Missing"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(productKey(Root::LocalMachine, QStringLiteral("Fonts"))->readString(QStringLiteral("Missing")),
              QString());

    // A value of the wrong type: the error is swallowed.
    productKey(Root::LocalMachine, QStringLiteral("Fonts"), Access::All)->writeInteger(QStringLiteral("Number"), 5);
    // The stored integer is of the wrong type; the font is left as it was.
    settings.ReadFont(QStringLiteral("Fonts"), QStringLiteral("Number"), font);
    EXPECT_EQ(font, original);
}

TEST_F(NV32RegTest, WriteFontStoresTheFontValue)
{
    TNV32Reg settings;
    QFont font(QStringLiteral("DejaVu Sans"), 10);
    font.setBold(true);
    font.setUnderline(true);
    // With no colour given, 0 is written; the style is bold (1) plus underline (4), which is 5.
    settings.writeFont(QStringLiteral("Fonts"), QStringLiteral("A"), font);
    EXPECT_EQ(settings.ReadString(QStringLiteral("Fonts"), QStringLiteral("A"), QString(), 0),
              QStringLiteral("DejaVu Sans;10;5;0"));
    settings.writeFont(QStringLiteral("Fonts"), QStringLiteral("B"), font, 255);
    QFont back;
    qint32 colour = 0;
    settings.ReadFont(QStringLiteral("Fonts"), QStringLiteral("B"), back, colour);
    EXPECT_EQ(back.family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(back.pointSize(), 10);
    EXPECT_TRUE(back.bold() && back.underline() && !back.italic());
    EXPECT_EQ(colour, 255);
}

TEST_F(NV32RegTest, DeleteSection)
{
    TNV32Reg settings;
    settings.WriteInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 1);
    settings.WriteInteger(QStringLiteral("Debug\\Deeper"), QStringLiteral("X"), 1);
    addEntry(Root::LocalMachine, QStringLiteral("MAIN"), QStringLiteral("/m.fdb"), QString(), 0);
    addEntry(Root::LocalMachine, QStringLiteral("Other"), QStringLiteral("/o.fdb"), QString(), 0);
    QStringList keys;

    // A trailing backslash leaves an empty last component, so nothing is deleted.
    settings.deleteSection(QStringLiteral("Debug\\"));   // its last component is empty
    settings.GetKeyNames(QString(), keys);
    EXPECT_EQ(keys, (QStringList{"Database", "Debug"}));

    // Debug is removed together with its subkey Deeper.
    settings.deleteSection(QStringLiteral("Debug"));
    settings.GetKeyNames(QString(), keys);
    EXPECT_EQ(keys, QStringList{"Database"});
    EXPECT_FALSE(productKey(Root::LocalMachine, QStringLiteral("Debug\\Deeper")));

    // "main" removes the entry stored as "MAIN": the name is matched ignoring case.
    settings.deleteSection(QStringLiteral("Database\\List\\main"));
    settings.GetKeyNames(QStringLiteral("Database\\List"), keys);
    EXPECT_EQ(keys, QStringList{"Other"});

    // Deleting below a missing key creates that parent, which then shows up in the key list.
    settings.deleteSection(QStringLiteral("Nowhere\\Missing"));   // opens its parent for writing
    settings.GetKeyNames(QString(), keys);
    EXPECT_EQ(keys, (QStringList{"Database", "Nowhere"}));
}

TEST_F(NV32RegTest, DeleteKey)
{
    TNV32Reg settings;
    settings.WriteInteger(QStringLiteral("S"), QStringLiteral("A"), 1);
    settings.WriteInteger(QStringLiteral("S"), QStringLiteral("B"), 2);
    // "a" removes the value "A": the name is matched ignoring case.
    settings.deleteKey(QStringLiteral("S"), QStringLiteral("a"));
    QStringList names;
    settings.GetValueNames(QStringLiteral("S"), names);
    EXPECT_EQ(names, QStringList{"B"});

    // The missing section is created rather than being left out.
    settings.deleteKey(QStringLiteral("Missing"), QStringLiteral("A"));
    auto created = productKey(Root::LocalMachine, QStringLiteral("Missing"));
    ASSERT_TRUE(created) << "the missing section is created, empty";
    EXPECT_TRUE(created->valueNames().isEmpty());
}

TEST_F(NV32RegTest, NameLists)
{
    TNV32Reg settings;
    settings.WriteString(QStringLiteral("S"), QStringLiteral("Zed"), QString(), 0);
    settings.WriteString(QStringLiteral("S"), QStringLiteral("alpha"), QString(), 0);
    settings.WriteString(QStringLiteral("S\\b"), QStringLiteral("x"), QString(), 0);
    settings.WriteString(QStringLiteral("S\\A"), QStringLiteral("x"), QString(), 0);
    QStringList list{"keep"};
    // A missing section leaves the list untouched and is not created by the lookup.
    settings.GetValueNames(QStringLiteral("Nowhere"), list);
    EXPECT_EQ(list, QStringList{"keep"});
    EXPECT_FALSE(productKey(Root::LocalMachine, QStringLiteral("Nowhere")));
    settings.GetKeyNames(QStringLiteral("Nowhere"), list);
    EXPECT_EQ(list, QStringList{"keep"});
    // For an existing section the list is replaced, not appended to.
    settings.GetValueNames(QStringLiteral("S"), list);
    EXPECT_EQ(list, (QStringList{"Zed", "alpha"}));
    settings.GetKeyNames(QStringLiteral("S"), list);
    EXPECT_EQ(list, (QStringList{"A", "b"}));
}

TEST_F(NV32RegTest, CommandMailbox)
{
    // The program path gives the name of this program's own mailbox, the one used by an empty name
    // below.
    setExeFileNameForTesting(QStringLiteral("/opt/norvane/Plimsoll.exe"));
    TNV32Reg settings;
    settings.SetCommandSequence(QStringLiteral("Plimsoll.exe"), QStringLiteral("REFRESH"));
    // Each mailbox is the COMMAND value below IDEx\<program name>.
    settings.SetCommandSequence(QStringLiteral("NV32Main.exe"), QStringLiteral("CLOSE"));
    EXPECT_EQ(
        productKey(Root::LocalMachine, QStringLiteral("IDEx\\NV32Main.exe"))->readString(QStringLiteral("COMMAND")),
        QStringLiteral("CLOSE"));

    // An empty name reads this program's mailbox; reading empties it.
    EXPECT_EQ(settings.GetCommandSequence(QString()), QStringLiteral("REFRESH"));
    EXPECT_EQ(settings.GetCommandSequence(QString()), QString()) << "the mailbox is emptied once read";

    settings.SetCommandSequence(QStringLiteral("Plimsoll.exe"), QStringLiteral("MINE"));
    // Another program's mailbox is read and emptied by naming it, and this program's mailbox keeps
    // its command.
    EXPECT_EQ(settings.GetCommandSequence(QStringLiteral("NV32Main.exe")), QStringLiteral("CLOSE"));
    EXPECT_EQ(settings.GetCommandSequence(QStringLiteral("NV32Main.exe")), QString());
    EXPECT_EQ(settings.GetCommandSequence(QString()), QStringLiteral("MINE")) << "reading another mailbox keeps ours";
    setExeFileNameForTesting(QString());
}

// The write-back of a value that is already stored as it reads does not rewrite the hive.
TEST_F(NV32RegTest, WriteBackOfAnUnchangedValueLeavesTheFileAlone)
{
    TNV32Reg settings;
    settings.WriteInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 4);
    // A changed inode shows that a new file replaced the hive; an unchanged one shows that it was
    // not rewritten.
    auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(tmp.hklm()).constData(), &st), 0);
        return st.st_ino;
    };
    const auto before = inode();
    // Both readers write back 4, which is already stored as a dword, so the hive keeps its inode.
    EXPECT_EQ(settings.ReadInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 0), 4);
    EXPECT_EQ(readRegInteger(QStringLiteral("DebugLevel"), QStringLiteral("Debug"), 0), 4);
    EXPECT_EQ(inode(), before);
    settings.WriteInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 5);
    EXPECT_NE(inode(), before) << "a real change is saved by renaming a new file over the hive";
}
