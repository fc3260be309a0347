// The registry stand-in on real hive files in a temporary folder.
#include "Registry.h"
#include "RegTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <functional>
#include <ostream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using reg::Access;
using reg::Key;
using reg::Root;
using reg::ValueInfo;
using reg::ValueType;

namespace {

// Encodes text as UTF-16 code units with the low byte first, then adds a single two-byte zero
// terminator. For example, "a" becomes the bytes 61 00 00 00. The MultiSz data at 199 is built
// from these pieces.
QByteArray utf16z(const QString &text)
{
    QByteArray out;
    for (const QChar c : text) {
        out.append(char(c.unicode() & 0xff));
        out.append(char(c.unicode() >> 8));
    }
    // The terminator is one UTF-16 zero unit, which is two zero bytes. A MultiSz list adds two
    // more zero bytes after its last string.
    out.append(2, '\0');
    return out;
}

// Opens a key with Access::All and the final true, which creates the key and any missing parents
// (283 to 286 rely on that). An empty result becomes an exception, so test bodies can chain a
// write straight onto the call.
Key openAll(Root root, const QString &path)
{
    auto k = Key::open(root, path, Access::All, true);
    if (!k)
        throw std::runtime_error("key did not open");
    // Moves the Key out of the holder that Key::open returned.
    return std::move(*k);
}

// Each test gets its own TempRegistry. Its folder() holds the hklm() and hkcu() hive files, and
// PLIMSOLL_REGISTRY is expected to name that folder (186 and 552 put exactly that value back).
class RegistryTest : public ::testing::Test {
protected:
    TempRegistry tmp;
};

}   // namespace

// hivePath reads the environment on every call. With PLIMSOLL_REGISTRY set, both hives sit in that
// folder. Without it, HKLM uses a fixed system path and HKCU goes under XDG_CONFIG_HOME, falling
// back to the home folder's .config when that value is relative.
TEST_F(RegistryTest, HivePathsFollowTheEnvironmentAtEachCall)
{
    EXPECT_EQ(reg::hivePath(Root::LocalMachine), tmp.hklm());
    EXPECT_EQ(reg::hivePath(Root::CurrentUser), tmp.hkcu());

    // The old XDG_CONFIG_HOME is kept so it can be put back at 185, because later tests run in the
    // same process and read the same environment.
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qunsetenv("PLIMSOLL_REGISTRY");
    qputenv("XDG_CONFIG_HOME", "/home/someone/.cfg");
    EXPECT_EQ(reg::hivePath(Root::LocalMachine), QStringLiteral("/var/lib/plimsoll/registry/HKLM.reg"));
    EXPECT_EQ(reg::hivePath(Root::CurrentUser), QStringLiteral("/home/someone/.cfg/plimsoll/HKCU.reg"));
    // A relative XDG_CONFIG_HOME is not used; the expected path is built from QDir::homePath()
    // plus "/.config" instead.
    qputenv("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(reg::hivePath(Root::CurrentUser), QDir::homePath() + QStringLiteral("/.config/plimsoll/HKCU.reg"));
    qputenv("XDG_CONFIG_HOME", oldConfig);
    // Puts the fixture folder back, so the last expectation and every later use of tmp see the
    // hives in the temporary folder again.
    qputenv("PLIMSOLL_REGISTRY", tmp.folder().toLocal8Bit());
    EXPECT_EQ(reg::hivePath(Root::CurrentUser), tmp.hkcu());
}

// Every kind of value survives the hive file: written, saved, parsed again by a fresh open.
TEST_F(RegistryTest, ValuesRoundTripThroughTheHiveFile)
{
    // Builds 100 bytes, each i*7 cut to a char. Their hex form runs to about 300 characters, so
    // the writer must wrap it across continuation lines, which the 80-column check at 220
    // verifies.
    const QByteArray longBinary = [] {
        QByteArray b;
        for (int i = 0; i < 100; ++i)
            b.append(char(i * 7));
        return b;
    }();
    // Two terminated strings, "a" and "b", followed by two more zero bytes that end the list: 61
    // 00 00 00 62 00 00 00 00 00, ten bytes in all.
    const QByteArray multiSz = utf16z(QStringLiteral("a")) + utf16z(QStringLiteral("b")) + QByteArray(2, '\0');
    {
        // The inner block ends the writer's Key before 213 reads the hive file back as text.
        Key k = openAll(Root::CurrentUser, QStringLiteral("SOFTWARE\\Test"));
        k.writeString(QStringLiteral("Quoted"), QStringLiteral("say \"hi\" C:\\dir\\"));
        k.writeString(QStringLiteral("Unicode"), QStringLiteral("Café €"));
        k.writeString(QStringLiteral("Lines"), QStringLiteral("one\ntwo"));
        // An empty name addresses the key's default value, which the file shows as @ (checked at
        // 218).
        k.writeString(QString(), QStringLiteral("default value"));
        k.writeExpandString(QStringLiteral("Expand"), QStringLiteral("%TEMP%\\x"));
        // -1 is stored as a 32-bit dword. The file therefore shows ffffffff, and 232 reads it back
        // as -1.
        k.writeInteger(QStringLiteral("Negative"), -1);
        // 0.1 has no exact binary form. The exact equality at 233 therefore checks that every byte
        // of the double survives the file, not a rounded text.
        k.writeDouble(QStringLiteral("Double"), 0.1);
        k.writeBinary(QStringLiteral("Long"), longBinary);
        k.writeBinary(QStringLiteral("Empty"), QByteArray());
        k.writeValue(QStringLiteral("Multi"), ValueInfo{ValueType::MultiSz, multiSz});
    }
    // The hive is saved as UTF-8, so the raw bytes are decoded that way before matching the
    // non-ASCII and escaped values.
    const QString text = QString::fromUtf8(readBytes(tmp.hkcu()));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Windows Registry Editor Version 5.00\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("[HKEY_CURRENT_USER\\SOFTWARE\\Test]\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"Quoted\"=\"say \\\"hi\\\" C:\\\\dir\\\\\"\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"Negative\"=dword:ffffffff\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("@=\"default value\"\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"Lines\"=hex(1):")));   // a line break cannot be quoted
    for (const QString &line : text.split(u'\n'))
        EXPECT_LE(line.size(), 80) << line.toStdString();

    // A separate Read open with create set to false and a lower-case path. It succeeds only
    // because key lookup ignores case, and it takes its values from what the file now holds.
    auto k = Key::open(Root::CurrentUser, QStringLiteral("software\\test"), Access::Read, false);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->readString(QStringLiteral("Quoted")), QStringLiteral("say \"hi\" C:\\dir\\"));
    EXPECT_EQ(k->readString(QStringLiteral("Unicode")), QStringLiteral("Café €"));
    EXPECT_EQ(k->readString(QStringLiteral("Lines")), QStringLiteral("one\ntwo"));
    // Although "Lines" was saved in hex(1) form, it must come back typed Sz, the same as a quoted
    // string.
    EXPECT_EQ(k->value(QStringLiteral("Lines"))->type, ValueType::Sz);
    EXPECT_EQ(k->readString(QString()), QStringLiteral("default value"));
    EXPECT_EQ(k->readString(QStringLiteral("Expand")), QStringLiteral("%TEMP%\\x"));
    EXPECT_EQ(k->value(QStringLiteral("Expand"))->type, ValueType::ExpandSz);
    EXPECT_EQ(k->readInteger(QStringLiteral("Negative")), -1);
    EXPECT_EQ(k->readDouble(QStringLiteral("Double")), 0.1);
    EXPECT_EQ(k->readBinary(QStringLiteral("Long")), longBinary);
    EXPECT_EQ(k->readBinary(QStringLiteral("Empty")), QByteArray());
    EXPECT_EQ(k->value(QStringLiteral("Multi"))->type, ValueType::MultiSz);
    EXPECT_EQ(k->value(QStringLiteral("Multi"))->data, multiSz);
    EXPECT_EQ(
        k->valueNames(),
        (QStringList{"Quoted", "Unicode", "Lines", "", "Expand", "Negative", "Double", "Long", "Empty", "Multi"}));
}

// A hive as regedit writes it: CRLF, comments, continued hex lines, expand strings, a type
// the stand-in does not know (kept as it is), the default value.
TEST_F(RegistryTest, ReadsRegeditSyntax)
{
    // A hive with CRLF line ends, a ";" comment and backslash continuations whose next line starts
    // with spaces. The two halves of the hex(2) value must join into the one string that 262
    // expects.
    writeBytes(tmp.hklm(),
               "Windows Registry Editor Version 5.00\r\n"
               "\r\n"
               "; a comment\r\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\NV32]\r\n"
               "@=\"root default\"\r\n"
               "\"Path\"=hex(2):25,00,50,00,\\\r\n"
               "  52,00,4f,00,47,00,25,00,00,00\r\n"
               "\"Big\"=hex(b):01,00,00,00,00,00,00,00\r\n"
               "\"Bytes\"=hex:de,ad,\\\r\n"
               "    be,ef\r\n"
               "\"Count\"=dword:0000002a\r\n");
    auto k = Key::open(Root::LocalMachine, QStringLiteral("SOFTWARE\\Norvane\\NV32"), Access::Read, false);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->readString(QString()), QStringLiteral("root default"));
    EXPECT_EQ(k->readString(QStringLiteral("Path")), QStringLiteral("%PROG%"));
    EXPECT_EQ(k->readBinary(QStringLiteral("Bytes")), QByteArray::fromHex("deadbeef"));
    EXPECT_EQ(k->readInteger(QStringLiteral("Count")), 42);
    // The hex(b) value keeps its raw type number 11. readInteger then refuses it with
    // ERegistryException, even though the value holds eight bytes.
    EXPECT_EQ(int(k->value(QStringLiteral("Big"))->type), 11);
    EXPECT_THROW(k->readInteger(QStringLiteral("Big")), ERegistryException);

    // A change keeps the unknown type as it was.
    auto w = Key::open(Root::LocalMachine, QStringLiteral("SOFTWARE\\Norvane\\NV32"), Access::All, false);
    ASSERT_TRUE(w);
    // Writing a different value saves the whole hive again. The search that follows needs Big's
    // type number and bytes written back unchanged, now with an LF line end.
    w->writeInteger(QStringLiteral("Count"), 43);
    EXPECT_TRUE(
        QString::fromUtf8(readBytes(tmp.hklm())).contains(QStringLiteral("\"Big\"=hex(b):01,00,00,00,00,00,00,00\n")));
}

// Name lookups ignore case, but each name keeps the spelling of its first write. Sub-keys are
// listed sorted without regard to case (created as beta, Alpha, gamma; listed as Alpha, beta,
// gamma), while values keep the order they were written in.
TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirCase)
{
    {
        Key k = openAll(Root::CurrentUser, QStringLiteral("SOFTWARE\\Mixed"));
        k.writeString(QStringLiteral("Zeta"), QStringLiteral("1"));
        k.writeString(QStringLiteral("alpha"), QStringLiteral("2"));
        // Replaces the data of "Zeta" while keeping that spelling: 291 still lists "Zeta", and 292
        // reads "3".
        k.writeString(QStringLiteral("ZETA"), QStringLiteral("3"));   // same value as "Zeta"
        openAll(Root::CurrentUser, QStringLiteral("SOFTWARE\\Mixed\\beta"));
        openAll(Root::CurrentUser, QStringLiteral("SOFTWARE\\Mixed\\Alpha"));
        // "BETA" matches the existing "beta", so Inner is created under it, and the count at 294
        // stays at 3.
        openAll(Root::CurrentUser, QStringLiteral("SOFTWARE\\Mixed\\BETA\\Inner"));   // into "beta"
        openAll(Root::CurrentUser, QStringLiteral("SOFTWARE\\Mixed\\gamma"));
    }
    auto k = Key::open(Root::CurrentUser, QStringLiteral("software\\MIXED"), Access::Read, false);
    ASSERT_TRUE(k);
    // path() returns the stored spelling, not the spelling passed to open at 288.
    EXPECT_EQ(k->path(), QStringLiteral("SOFTWARE\\Mixed"));
    EXPECT_EQ(k->valueNames(), (QStringList{"Zeta", "alpha"}));
    EXPECT_EQ(k->readString(QStringLiteral("zeta")), QStringLiteral("3"));
    EXPECT_EQ(k->subKeyNames(), (QStringList{"Alpha", "beta", "gamma"}));
    EXPECT_EQ(k->subKeyCount(), 3);
    EXPECT_TRUE(Key::open(Root::CurrentUser, QStringLiteral("SOFTWARE\\Mixed\\beta\\inner"), Access::Read, false));
}

// Each read with the wrong type throws ERegistryException, and its message names the value in
// single quotes. A value that does not exist is not an error.
TEST_F(RegistryTest, WrongTypeNamesTheValue)
{
    Key k = openAll(Root::CurrentUser, QStringLiteral("SOFTWARE\\T"));
    k.writeString(QStringLiteral("NVOffice"), QStringLiteral("1"));
    k.writeInteger(QStringLiteral("Number"), 5);
    // Four bytes of binary data; the row at 311 expects readDouble on it to fail.
    k.writeBinary(QStringLiteral("Four"), QByteArray(4, 'x'));
    struct Case {
        const char *name;
        std::function<void()> read;
    };
    // Each row pairs the name expected in the message with a read of the wrong type. "Number"
    // appears twice because it is read once as a string and once as binary.
    const Case cases[] = {
        {"NVOffice", [&] { k.readInteger(QStringLiteral("NVOffice")); }},
        {"Number", [&] { k.readString(QStringLiteral("Number")); }},
        {"Four", [&] { k.readDouble(QStringLiteral("Four")); }},
        {"Number", [&] { k.readBinary(QStringLiteral("Number")); }},
    };
    // When a read returns without throwing, ADD_FAILURE records that and the loop moves on to the
    // other rows.
    for (const auto &c : cases) {
        try {
            c.read();
            ADD_FAILURE() << "no error for " << c.name;
        } catch (const ERegistryException &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid data type for '%1'").arg(QLatin1String(c.name)));
        }
    }
    // readString on a missing value returns an empty QString rather than throwing.
    EXPECT_EQ(k.readString(QStringLiteral("Missing")), QString());
}

// Root may write anything; the stand-in still treats a hive without write bits as read-only.
TEST_F(RegistryTest, HiveWithoutWriteBitsIsReadOnly)
{
    // writeHive adds the header line and a blank line before these two lines.
    writeHive(tmp.hklm(), {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ro]", "\"A\"=\"1\""});
    // Mode 0444 leaves no write bit at all, so the open refuses writing even when the tests run as
    // root, for whom write permission is never enforced.
    makeReadOnly(tmp.hklm());
    const QByteArray before = readBytes(tmp.hklm());
    // Opening with Access::All fails for an existing key and for one that would be created. Both
    // calls return an empty result instead of throwing.
    EXPECT_FALSE(Key::open(Root::LocalMachine, QStringLiteral("SOFTWARE\\Ro"), Access::All, false));
    EXPECT_FALSE(Key::open(Root::LocalMachine, QStringLiteral("SOFTWARE\\New"), Access::All, true));
    auto r = Key::open(Root::LocalMachine, QStringLiteral("SOFTWARE\\Ro"), Access::Read, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->readString(QStringLiteral("A")), QStringLiteral("1"));
    // A Read key refuses writes with an exception, and 337 checks that the hive's bytes were not
    // rewritten.
    EXPECT_THROW(r->writeString(QStringLiteral("A"), QStringLiteral("2")), ERegistryException);
    EXPECT_EQ(readBytes(tmp.hklm()), before);
    // The other hive of the same folder stays writable.
    EXPECT_TRUE(Key::open(Root::CurrentUser, QStringLiteral("SOFTWARE\\Rw"), Access::All, true));
}

// There is no hive file yet, and its folder has mode 0555. Opening for write with create fails,
// reading the root still works, and no file appears.
TEST_F(RegistryTest, MissingHiveInFolderWithoutWriteBitsIsReadOnly)
{
    const QString folder = tmp.folder() + QStringLiteral("/locked");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    qputenv("PLIMSOLL_REGISTRY", folder.toLocal8Bit());
    EXPECT_FALSE(Key::open(Root::CurrentUser, QStringLiteral("SOFTWARE\\X"), Access::All, true));
    // An empty path opens the root of the hive. Reading it succeeds even though HKCU.reg does not
    // exist.
    EXPECT_TRUE(Key::open(Root::CurrentUser, QString(), Access::Read, false));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/HKCU.reg")));
    ::chmod(QFile::encodeName(folder).constData(), 0755);
}

TEST_F(RegistryTest, MissingFoldersAreCreatedOnFirstWrite)
{
    // The folder a/b does not exist yet. The first write must create both folders and then the
    // HKCU hive inside them.
    qputenv("PLIMSOLL_REGISTRY", (tmp.folder() + QStringLiteral("/a/b")).toLocal8Bit());
    openAll(Root::CurrentUser, QStringLiteral("SOFTWARE\\X")).writeInteger(QStringLiteral("V"), 1);
    EXPECT_TRUE(QFileInfo::exists(tmp.folder() + QStringLiteral("/a/b/HKCU.reg")));
}

// A hive that cannot be parsed is reported with its file and line, and no change overwrites it.
TEST_F(RegistryTest, BrokenHiveIsReportedAndNeverOverwritten)
{
    // Each row holds a label for SCOPED_TRACE, the file bytes, and the line number (counted from
    // 1) that the error message must name.
    struct Case {
        const char *what;
        QByteArray text;
        int line;
    };
    const Case cases[] = {
        {"no header", "[HKEY_CURRENT_USER\\SOFTWARE]\n", 1},
        {"bad dword", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\S]\n\"A\"=dword:xyz\n", 4},
        {"open quote", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\S]\n\"A\"=\"1\"\n\"B\"=\"2\n", 4},
        {"bad hex on a continued line",
         "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\S]\n\"A\"=hex:01,\\\n  zz\n", 3},
        {"value outside a key", "Windows Registry Editor Version 5.00\n\"A\"=\"1\"\n", 2},
        {"key of the other root", "Windows Registry Editor Version 5.00\n\n\n[HKEY_LOCAL_MACHINE\\S]\n", 4},
        {"unclosed key", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\S\n", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(tmp.hkcu(), c.text);
        try {
            // Access::All with create would save the hive if parsing passed. So 389 checks both
            // that an error was raised and that the file kept its bytes.
            Key::open(Root::CurrentUser, QStringLiteral("SOFTWARE\\X"), Access::All, true);
            ADD_FAILURE() << "no error";
        } catch (const ERegistryException &e) {
            // The message must carry the hive's path and the text "line N:".
            EXPECT_TRUE(e.message().contains(tmp.hkcu())) << e.what();
            EXPECT_TRUE(e.message().contains(QStringLiteral("line %1:").arg(c.line))) << e.what();
        }
        EXPECT_EQ(readBytes(tmp.hkcu()), c.text);
    }
}

// A key opened before the hive broke: its write re-reads the hive under the lock and fails.
TEST_F(RegistryTest, WriteAfterTheHiveBrokeFailsAndKeepsTheFile)
{
    // Opens the key, and so reads the hive, while the file is still valid.
    Key k = openAll(Root::CurrentUser, QStringLiteral("SOFTWARE\\X"));
    const QByteArray broken = "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\S]\ngarbage\n";
    writeBytes(tmp.hkcu(), broken);
    try {
        k.writeString(QStringLiteral("Name"), QStringLiteral("v"));
        ADD_FAILURE() << "no error";
    } catch (const ERegistryException &e) {
        // The message names both the value being written and the failing line of the hive. This
        // shows the write re-read the file rather than trusting what the Key saw when it opened.
        EXPECT_TRUE(e.message().contains(QStringLiteral("'Name'"))) << e.what();
        EXPECT_TRUE(e.message().contains(QStringLiteral("line 3"))) << e.what();
    }
    EXPECT_EQ(readBytes(tmp.hkcu()), broken);
}

// A save gives the new hive the permission bits of the file it replaces (0640, set between two
// writes) and leaves only the hive and its lock file in the folder.
TEST_F(RegistryTest, SaveIsAtomicAndKeepsTheFileMode)
{
    openAll(Root::CurrentUser, QStringLiteral("SOFTWARE\\X")).writeInteger(QStringLiteral("A"), 1);
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.hkcu()).constData(), 0640), 0);
    // A second write through a fresh key performs a second save, which must carry over the 0640
    // mode set just before.
    openAll(Root::CurrentUser, QStringLiteral("SOFTWARE\\X")).writeInteger(QStringLiteral("B"), 2);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(tmp.hkcu()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing is left of the temporary file.
    EXPECT_EQ(QDir(tmp.folder()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{QStringLiteral("HKCU.reg"), QStringLiteral("HKCU.reg.lock")}));
}

// Links someone else put into the hive's folder: none is ever written through.
TEST_F(RegistryTest, PlantedLinksAreNeverFollowed)
{
    // Makes the hive and its lock file before any link is placed.
    openAll(Root::LocalMachine, QStringLiteral("SOFTWARE\\X")).writeInteger(QStringLiteral("A"), 1);
    const QString victim = tmp.folder() + QStringLiteral("/victim");
    writeBytes(victim, "untouched");
    // plant replaces whatever is at the given path with a symbolic link to victim. An ASSERT
    // inside a lambda only returns from the lambda, so a failed symlink call is recorded but does
    // not end the test.
    const auto plant = [&](const QString &at) {
        QFile::remove(at);
        ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(at).constData()), 0);
    };

    // Where the temporary file used to be made: the save makes a file of its own instead.
    plant(tmp.hklm() + QStringLiteral(".tmp"));
    // The save still succeeds. victim keeps its bytes, the hive is a plain file rather than the
    // link moved into place, and the new value reads back.
    openAll(Root::LocalMachine, QStringLiteral("SOFTWARE\\X")).writeInteger(QStringLiteral("B"), 2);
    EXPECT_EQ(readBytes(victim), QByteArray("untouched"));
    EXPECT_FALSE(QFileInfo(tmp.hklm()).isSymLink());
    EXPECT_EQ(Key::open(Root::LocalMachine, QStringLiteral("SOFTWARE\\X"), Access::Read, false)
                  ->readInteger(QStringLiteral("B")),
              2u);

    // The lock file: refused rather than opened through the link.
    plant(tmp.hklm() + QStringLiteral(".lock"));
    // With the lock path now a link, the write throws ERegistryException instead of opening the
    // lock through it.
    EXPECT_THROW(openAll(Root::LocalMachine, QStringLiteral("SOFTWARE\\X")).writeInteger(QStringLiteral("C"), 3),
                 ERegistryException);
    EXPECT_EQ(readBytes(victim), QByteArray("untouched"));
    // Removes the link so later opens can create a real lock file again.
    QFile::remove(tmp.hklm() + QStringLiteral(".lock"));

    // The hive itself, as a link another user made: not read.
    if (::geteuid() != 0)
        return;
    // Only root can give a link another owner. lchown changes the link itself, not victim. With
    // the hive path now a link owned by nobody, even a Read open must throw.
    plant(tmp.hklm());
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::lchown(QFile::encodeName(tmp.hklm()).constData(), nobody->pw_uid, uid_t(-1)), 0);
    try {
        Key::open(Root::LocalMachine, QStringLiteral("SOFTWARE\\X"), Access::Read, false);
        ADD_FAILURE() << "a hive was read through another user's link";
    } catch (const ERegistryException &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("symbolic link made by another user"))) << e.what();
    }
    EXPECT_EQ(readBytes(victim), QByteArray("untouched"));
}

// When the new hive cannot be written, the write throws a "Failed to set data for 'A'" error. The
// old hive stays byte for byte the same, and no temporary file is left behind.
TEST_F(RegistryTest, FailedSaveRaisesTheWriteError)
{
    Key k = openAll(Root::CurrentUser, QStringLiteral("SOFTWARE\\X"));
    k.writeInteger(QStringLiteral("A"), 1);
    const QByteArray before = readBytes(tmp.hkcu());
    {
        // Files may not grow beyond a few bytes (which stops root as well): the new hive cannot
        // be written.
        const FileSizeLimit limit(8);
        // The 8-byte limit is smaller than the header alone, so writing the new hive fails.
        // Because FileSizeLimit ignores SIGXFSZ, the failed write returns an error instead of
        // ending the process.
        try {
            k.writeInteger(QStringLiteral("A"), 2);
            ADD_FAILURE() << "no error";
        } catch (const ERegistryException &e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Failed to set data for 'A'"))) << e.what();
        }
    }
    EXPECT_EQ(readBytes(tmp.hkcu()), before);
    // Only the lock file matches HKCU.reg.*, which shows the failed save removed any temporary
    // file it had made.
    EXPECT_EQ(QDir(tmp.folder()).entryList({QStringLiteral("HKCU.reg.*")}, QDir::Files),
              QStringList{QStringLiteral("HKCU.reg.lock")});
}

// deleteValue and deleteSubKey ignore case, return true only when something was removed, and
// deleting a sub-key also removes everything under it.
TEST_F(RegistryTest, DeletesValuesAndWholeSubtrees)
{
    Key k = openAll(Root::CurrentUser, QStringLiteral("SOFTWARE\\P"));
    openAll(Root::CurrentUser, QStringLiteral("SOFTWARE\\P\\Child\\Grandchild")).writeInteger(QStringLiteral("G"), 1);
    openAll(Root::CurrentUser, QStringLiteral("SOFTWARE\\P\\Other"));
    k.writeInteger(QStringLiteral("V"), 1);
    // "v" removes "V". The second call finds nothing and returns false.
    EXPECT_TRUE(k.deleteValue(QStringLiteral("v")));
    EXPECT_FALSE(k.deleteValue(QStringLiteral("v")));
    // "CHILD" removes Child and the Grandchild beneath it, so the saved text checked at 498 no
    // longer mentions Grandchild.
    EXPECT_TRUE(k.deleteSubKey(QStringLiteral("CHILD")));
    EXPECT_FALSE(k.deleteSubKey(QStringLiteral("Child")));
    EXPECT_EQ(k.subKeyNames(), QStringList{"Other"});
    const QString text = QString::fromUtf8(readBytes(tmp.hkcu()));
    EXPECT_FALSE(text.contains(QStringLiteral("Grandchild")));
    EXPECT_FALSE(text.contains(QStringLiteral("\"V\"")));
}

// An export made with regedit on a shop PC: UTF-16LE with BOM, CRLF, the 32-bit view's path,
// both roots, a continued hex(2) line.
TEST_F(RegistryTest, ImportsARegeditExport)
{
    const QString exportText = QStringLiteral(
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Norvane\\NV32]\r\n"
        "\"ProgramFolder\"=\"C:\\\\Program Files (x86)\\\\Norvane\\\\\"\r\n"
        "\"NVOffice\"=dword:00000001\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Norvane\\NV32\\Database\\List\\Main]\r\n"
        "\"LocalPath\"=hex(2):43,00,3a,00,5c,00,44,00,61,00,74,00,61,00,5c,00,4e,00,56,\\\r\n"
        "  00,33,00,32,00,2e,00,66,00,64,00,62,00,00,00\r\n"
        "\"ServerPath\"=\"shop:C:\\\\Data\\\\NV32.fdb\"\r\n\r\n"
        "[HKEY_CLASSES_ROOT\\WOW6432Node\\CLSID\\{1234}\\InprocServer32]\r\n"
        "@=\"/usr/lib/vaultline.so\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Norvane\\NV32\\Debug]\r\n"
        "\"DebugLevel\"=dword:00000020\r\n");
    // The bytes FF FE are the UTF-16LE byte order mark. Each QChar is then appended low byte
    // first.
    QByteArray bytes("\xff\xfe", 2);
    for (const QChar c : exportText) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    const QString file = tmp.folder() + QStringLiteral("/export.reg");
    writeBytes(file, bytes);
    // importRegFile merges the export into both hives. WOW6432Node is dropped from the paths
    // (544), HKEY_CLASSES_ROOT keys are stored under HKLM SOFTWARE\Classes (537), and
    // HKEY_CURRENT_USER keys go to the HKCU hive (541).
    reg::importRegFile(file);

    auto nv = Key::open(Root::LocalMachine, QStringLiteral("SOFTWARE\\Norvane\\NV32"), Access::Read, false);
    ASSERT_TRUE(nv);
    EXPECT_EQ(nv->readString(QStringLiteral("ProgramFolder")), QStringLiteral("C:\\Program Files (x86)\\Norvane\\"));
    EXPECT_EQ(nv->readInteger(QStringLiteral("NVOffice")), 1);
    // "MAIN" finds the key imported as "Main", because path lookup ignores case.
    auto entry = Key::open(Root::LocalMachine, QStringLiteral("SOFTWARE\\Norvane\\NV32\\Database\\List\\MAIN"),
                           Access::Read, false);
    ASSERT_TRUE(entry);
    // The hex(2) value that was split across a continuation line must read back as the full path.
    EXPECT_EQ(entry->readString(QStringLiteral("LocalPath")), QStringLiteral("C:\\Data\\NV32.fdb"));
    EXPECT_EQ(entry->readString(QStringLiteral("ServerPath")), QStringLiteral("shop:C:\\Data\\NV32.fdb"));
    auto clsid = Key::open(Root::LocalMachine, QStringLiteral("SOFTWARE\\Classes\\CLSID\\{1234}\\InprocServer32"),
                           Access::Read, false);
    ASSERT_TRUE(clsid);
    EXPECT_EQ(clsid->readString(QString()), QStringLiteral("/usr/lib/vaultline.so"));
    auto debug = Key::open(Root::CurrentUser, QStringLiteral("SOFTWARE\\Norvane\\NV32\\Debug"), Access::Read, false);
    ASSERT_TRUE(debug);
    EXPECT_EQ(debug->readInteger(QStringLiteral("DebugLevel")), 32);
    EXPECT_FALSE(QString::fromUtf8(readBytes(tmp.hklm())).contains(QStringLiteral("WOW6432Node")));

    // The export itself works as a hive, as it is.
    QTemporaryDir other;
    ASSERT_TRUE(QFile::copy(file, other.filePath(QStringLiteral("HKLM.reg"))));
    // Points the registry at the other folder, where the copied export is the HKLM hive. 552
    // points it back at the fixture folder so later steps use tmp again.
    qputenv("PLIMSOLL_REGISTRY", other.path().toLocal8Bit());
    EXPECT_THROW(Key::open(Root::LocalMachine, QString(), Access::Read, false), ERegistryException)
        << "an export that also holds HKEY_CURRENT_USER keys is no HKLM hive";
    qputenv("PLIMSOLL_REGISTRY", tmp.folder().toLocal8Bit());
}

// An export that holds only HKLM keys is read directly as the HKLM hive, with WOW6432Node dropped
// from its path. After a write it is saved again, and the old value is kept.
TEST_F(RegistryTest, ExportOfOneRootServesAsItsHive)
{
    const QString exportText = QStringLiteral(
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Norvane\\NV32\\Database]\r\n"
        "\"DefaultDatabase\"=\"Main\"\r\n");
    QByteArray bytes("\xff\xfe", 2);
    for (const QChar c : exportText) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    writeBytes(tmp.hklm(), bytes);
    auto k = Key::open(Root::LocalMachine, QStringLiteral("SOFTWARE\\Norvane\\NV32\\Database"), Access::All, false);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->readString(QStringLiteral("DefaultDatabase")), QStringLiteral("Main"));
    k->writeString(QStringLiteral("Other"), QStringLiteral("x"));   // saved in our own form
    auto again =
        Key::open(Root::LocalMachine, QStringLiteral("SOFTWARE\\Norvane\\NV32\\Database"), Access::Read, false);
    ASSERT_TRUE(again);
    // The value read from the export and the new one both survive the save, in the order they were
    // added.
    EXPECT_EQ(again->valueNames(), (QStringList{"DefaultDatabase", "Other"}));
}

TEST_F(RegistryTest, ImportOfABrokenFileChangesNothing)
{
    openAll(Root::CurrentUser, QStringLiteral("SOFTWARE\\Keep")).writeInteger(QStringLiteral("A"), 1);
    const QByteArray before = readBytes(tmp.hkcu());
    const QString file = tmp.folder() + QStringLiteral("/broken.reg");
    writeBytes(
        file, "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\SOFTWARE\\Keep]\n\"A\"=dword:2\n\"B\"=oops\n");
    try {
        reg::importRegFile(file);
        ADD_FAILURE() << "no error";
    } catch (const ERegistryException &e) {
        EXPECT_TRUE(e.message().contains(file) && e.message().contains(QStringLiteral("line 4"))) << e.what();
    }
    EXPECT_EQ(readBytes(tmp.hkcu()), before);
}

// Another process's change is seen at the next open; a key opened before sees it too.
TEST_F(RegistryTest, SecondProcessChangeIsSeenAtTheNextOpen)
{
    // The test expects the helper's "set" with section "S" to land under this HKLM key, which is
    // why it opens this exact path.
    Key k = openAll(Root::LocalMachine, QStringLiteral("SOFTWARE\\Norvane\\NV32\\S"));
    k.writeString(QStringLiteral("V"), QStringLiteral("mine"));
    // runHelper starts a separate process that inherits PLIMSOLL_REGISTRY, so it writes the same
    // hive file.
    runHelper({"set", "S", "V", "theirs"});
    auto again = Key::open(Root::LocalMachine, QStringLiteral("SOFTWARE\\Norvane\\NV32\\S"), Access::Read, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->readString(QStringLiteral("V")), QStringLiteral("theirs"));
    // A write through the older key does not undo the other process's change.
    k.writeString(QStringLiteral("W"), QStringLiteral("later"));
    auto last = Key::open(Root::LocalMachine, QStringLiteral("SOFTWARE\\Norvane\\NV32\\S"), Access::Read, false);
    EXPECT_EQ(last->readString(QStringLiteral("V")), QStringLiteral("theirs"));
    EXPECT_EQ(last->readString(QStringLiteral("W")), QStringLiteral("later"));
}

// Two processes writing at the same time: the lock and the re-read under it lose nothing.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing)
{
    // Each helper writes 40 values, each through its own open and save, so saves from the two
    // processes interleave. Finding all 80 names afterwards shows no save overwrote another's
    // change.
    constexpr int kEach = 40;
    QProcess a, b;
    // Both processes start before either is waited on, so they run at the same time.
    a.start(helperProgram(), {"fill", "Busy", "a", QString::number(kEach)});
    b.start(helperProgram(), {"fill", "Busy", "b", QString::number(kEach)});
    ASSERT_TRUE(a.waitForFinished(60000));
    ASSERT_TRUE(b.waitForFinished(60000));
    ASSERT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
    ASSERT_EQ(b.exitCode(), 0) << b.readAllStandardError().toStdString();
    auto k = Key::open(Root::LocalMachine, QStringLiteral("SOFTWARE\\Norvane\\NV32\\Busy"), Access::Read, false);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->valueNames().size(), 2 * kEach);
    for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(k->readInteger(QStringLiteral("a%1").arg(i)), i);
        EXPECT_EQ(k->readInteger(QStringLiteral("b%1").arg(i)), i);
    }
}

// New hive and lock files take the group's write bit from their folder, whatever the umask: a
// machine-wide folder shared by a group stays writable for all its members.
TEST_F(RegistryTest, NewFilesTakeTheGroupWriteBitOfTheFolder)
{
    // Each row gives a folder name, the mode set on that folder, and the expected mode of both the
    // new hive and its lock file.
    const struct {
        const char *folder;
        mode_t folderMode;
        mode_t fileMode;
    } cases[] = {{"shared", 02775, 0664}, {"private", 0755, 0644}};
    // With umask 022 the group write bit would normally be cleared. The "shared" row still expects
    // 0664, so that bit has to come from the folder's 02775, while "private" (0755) gives 0644.
    // The old umask is restored after the loop.
    const mode_t oldMask = ::umask(022);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        const QString folder = tmp.folder() + u'/' + QString::fromLatin1(c.folder);
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.folderMode), 0);
        qputenv("PLIMSOLL_REGISTRY", folder.toLocal8Bit());
        openAll(Root::LocalMachine, QStringLiteral("SOFTWARE\\X")).writeInteger(QStringLiteral("A"), 1);
        for (const char *name : {"/HKLM.reg", "/HKLM.reg.lock"}) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(folder + QLatin1String(name)).constData(), &st), 0) << name;
            // Masking with 07777 also takes in the set-id and sticky bits, so the check shows the
            // files get none of them.
            EXPECT_EQ(st.st_mode & 07777, c.fileMode) << name;
        }
    }
    ::umask(oldMask);
}

// The machine-wide folder as the package sets it up (group-owned, set-group-id, group-writable),
// written in turn by two users of that group whose own groups differ: each write goes to the
// machine-wide hive, which stays the group's, also when one of them made it and when the lock
// file is not writable for the other. Runs the helper as those users, so only as root.
TEST_F(RegistryTest, MembersOfTheGroupShareTheMachineHive)
{
    // Running the helper under other user ids through setpriv needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the helper as other users";
    const gid_t group = 100;   // "users" on Debian
    const QString folder = tmp.folder() + QStringLiteral("/machine");
    // Mode 0755 lets the other users reach the machine folder inside the temporary folder.
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.folder()).constData(), 0755), 0);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 0, group), 0);
    // 02775 sets set-group-id, so new files take the folder's group, and makes the folder
    // group-writable, so both users can create and replace files in it.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 02775), 0);
    qputenv("PLIMSOLL_REGISTRY", folder.toLocal8Bit());

    // Runs the helper through setpriv with the given number as both the user id and the group id,
    // and with group as the only supplementary group. The two users' own groups therefore differ,
    // while both share group.
    auto runAs = [&](int uid, const QString &name, const QString &value) {
        QProcess p;
        p.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid),
                 QStringLiteral("--groups=%1").arg(group), QStringLiteral("--"), helperProgram(), QStringLiteral("set"),
                 QStringLiteral("Shared"), name, value});
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    };
    runAs(40001, QStringLiteral("First"), QStringLiteral("one"));   // makes the hive and its lock
    const QByteArray lock = QFile::encodeName(folder + QStringLiteral("/HKLM.reg.lock"));
    // The lock file now belongs to root with mode 0644, so user 40002 cannot write it, yet the
    // write at 684 must still succeed.
    ASSERT_EQ(::chown(lock.constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(lock.constData(), 0644), 0);   // a lock file the others cannot write
    runAs(40002, QStringLiteral("Second"), QStringLiteral("two"));

    auto k = Key::open(Root::LocalMachine, QStringLiteral("SOFTWARE\\Norvane\\NV32\\Shared"), Access::Read, false);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->readString(QStringLiteral("First")), QStringLiteral("one"));
    EXPECT_EQ(k->readString(QStringLiteral("Second")), QStringLiteral("two"));
    // Both writes went to the HKLM hive; no HKCU hive was made in the folder.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/HKCU.reg")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder + QStringLiteral("/HKLM.reg")).constData(), &st), 0);
    // After 40002's save replaced the hive, the file belongs to 40002 but keeps the folder's group
    // and mode 0664, so other members of the group can still write it.
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(st.st_uid, 40002u);
}
// A hive read as it is and saved again (a change of another value) keeps every value it held,
// byte for byte, under the same key: a save never changes settings nobody touched. Each row is
// a hive the reader takes; rows come from inputs the fuzz target (tests/fuzz) found.
struct KeptOnSave {
    // Names the row in test output, both through PrintTo and through the generator lambda at the
    // end of INSTANTIATE_TEST_SUITE_P.
    const char *label;
    QStringList hive;   // the lines after the header
    QString path;       // where the value is read, before and after the save
    QString name;
    // The type and exact bytes the value must have, both when first read and after the save.
    ValueInfo expected;
    bool utf16 = false;   // the hive as regedit writes it: UTF-16LE with BOM, CRLF
};

// Lets gtest print a row by its label instead of dumping the struct's bytes when a check fails.
void PrintTo(const KeptOnSave &c, std::ostream *os)
{
    *os << c.label;
}

// Takes the RegistryTest fixture, so each row gets a fresh temporary hive folder.
class ValuesKeptOnSave : public RegistryTest, public ::testing::WithParamInterface<KeptOnSave> {};

TEST_P(ValuesKeptOnSave, ReadTheSameBeforeAndAfterASave)
{
    const KeptOnSave &c = GetParam();
    // UTF-16 rows are joined with CRLF and start with a BOM. Unlike writeHive, the text gets no
    // final line break.
    if (c.utf16) {
        const QString text =
            QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n") + c.hive.join(QStringLiteral("\r\n"));
        QByteArray bytes("\xff\xfe", 2);
        for (const QChar ch : text)
            bytes.append(char(ch.unicode() & 0xff)).append(char(ch.unicode() >> 8));
        writeBytes(tmp.hklm(), bytes);
    } else {
        writeHive(tmp.hklm(), c.hive);
    }
    // Each call opens a fresh Read key, so the value comes from the file. The result is nullopt
    // when either the key or the value is missing.
    const auto readValue = [&] {
        auto k = Key::open(Root::LocalMachine, c.path, Access::Read, false);
        return k ? k->value(c.name) : std::nullopt;
    };
    const auto before = readValue();
    ASSERT_TRUE(before) << "not readable as read from the file";
    EXPECT_EQ(before->type, c.expected.type);
    // Comparing comma-separated hex strings gives a readable diff when the bytes differ.
    EXPECT_EQ(before->data.toHex(','), c.expected.data.toHex(','));

    // Writing a different value at the same path forces the whole hive to be saved again.
    openAll(Root::LocalMachine, c.path).writeInteger(QStringLiteral("Touched"), 1);

    const auto after = readValue();
    ASSERT_TRUE(after) << "lost by the save:\n" << readBytes(tmp.hklm()).toStdString();
    EXPECT_EQ(after->type, c.expected.type);
    EXPECT_EQ(after->data.toHex(','), c.expected.data.toHex(',')) << readBytes(tmp.hklm()).toStdString();
}

// Each row is a hive whose value must survive a save unchanged. Empty text keeps no terminator, a
// lone surrogate keeps its bytes, repeated WOW6432Node parts collapse to the plain path, and a
// lone surrogate in a UTF-16 key name is read under the replacement character.
INSTANTIATE_TEST_SUITE_P(
    Registry, ValuesKeptOnSave,
    ::testing::Values(
        KeptOnSave{"EmptyTextWithoutTerminator",
                   {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane]", "\"Empty\"=hex(1):"},
                   "SOFTWARE\\Norvane",
                   "Empty",
                   {ValueType::Sz, QByteArray()}},
        KeptOnSave{"TextWithAHalfSurrogatePair",
                   {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane]", "\"Half\"=hex(1):41,00,00,d8,00,00"},
                   "SOFTWARE\\Norvane",
                   "Half",
                   {ValueType::Sz, QByteArray::fromHex("410000d80000")}},
        KeptOnSave{"RepeatedWow6432NodeInThePath",
                   {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\WOW6432Node\\Norvane]", "\"a\"=\"b\""},
                   "SOFTWARE\\Norvane",
                   "a",
                   {ValueType::Sz, QByteArray::fromHex("62000000")}},
        KeptOnSave{"RepeatedWow6432NodeInTheClassesPath",
                   {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Classes\\WOW6432Node\\CLSID\\{1}]", "@=\"x\""},
                   "SOFTWARE\\Classes\\CLSID\\{1}",
                   "",
                   {ValueType::Sz, QByteArray::fromHex("78000000")}},
        KeptOnSave{"HalfASurrogatePairInAUtf16KeyName",
                   {QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane") + QChar(0xdd00) + u']', "\"a\"=\"b\""},
                   QStringLiteral("SOFTWARE\\Norvane") + QChar::ReplacementCharacter,
                   "a",
                   {ValueType::Sz, QByteArray::fromHex("62000000")},
                   true}),
    [](const auto &info) { return std::string(info.param.label); });
