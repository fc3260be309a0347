// plimsoll-regsvr on real hive files: the component's four class ids registered, left alone when
// already there, removed with the keys they leave empty, a shop's export imported; every other
// value kept; a hive that cannot be parsed never written; the command-line conventions.
#include "TempRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The four class ids that register writes and unregister removes; tests loop over all of them, and
// indexes 1 and 2 serve as the class already held by another library and the class taken over
// after registration.
const QStringList kClassIds = {
    QStringLiteral("{3AD777A5-4D54-4BCC-BCDE-9D9C27D801FC}"), QStringLiteral("{51E8AD34-DE66-416B-AE7B-99B01A4DDC51}"),
    QStringLiteral("{448E3582-A289-4A90-8E5C-DB8E42B17D0F}"), QStringLiteral("{6D5A11AD-F6B2-4402-ABC0-2396C71FAE95}")};

// Every hive the tests write starts with this; once unregister has taken away everything it added
// to a hive that held nothing else, the hive equals this text exactly. It is 38 bytes and ends in
// a blank line, so a search for the first blank line after it must start at its size.
const QByteArray kHeader = "Windows Registry Editor Version 5.00\n\n";

// A shop's settings and a class of another product, which no registration may touch.
const QByteArray kOthers =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{11111111-2222-3333-4444-555555555555}\\"
    "InprocServer32]\n"
    "@=\"/opt/other/libother.so\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\NV32\\Database]\n"
    "\"DefaultDatabase\"=\"SHOP\"\n"
    "\n";

// exitCode stays -1 when the program does not finish in time, a value no test accepts either as
// success or as an expected failure code.
struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

// A missing or unreadable file gives an empty array, so a comparison with any expected hive text
// fails.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed open or short write ends only this helper through the fatal assertion; gtest still
// marks the test as failed.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Zero when stat fails. A save that puts a new file in the hive's place gives it another inode, so
// the same inode before and after shows the hive was not saved again.
ino_t inodeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The registration of one class id as the hive text holds it.
QByteArray registration(const QString &classId, const QString &library)
{
    // Builds the key line and its default value as the hive text holds them, with single
    // backslashes once the C++ escapes are read; no blank line follows, so the text matches
    // wherever the section sits in the file.
    return (QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\%1\\InprocServer32]\n@=\"%2\"\n")
                .arg(classId, library))
        .toUtf8();
}

// Each test gets its own hive folder from TempRegistry and its own library folder, which
// QTemporaryDir removes with the fixture.
class RegSvrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the library folder could not be made, every path built from it is meaningless, so the
        // test stops here.
        ASSERT_TRUE(m_lib.isValid());
        // A folder nobody but this user may write, unlike the temporary folder.
        ::chmod(QFile::encodeName(m_lib.path()).constData(), 0755);
        // The library must exist: register refuses a missing one with exit code 2, as the
        // command-line test shows.
        writeBytes(library(), "ELF");
    }

    // Starts the program built beside the test binary and waits up to 30 seconds; on a timeout the
    // default Result comes back with exit code -1 and empty output, otherwise both streams are
    // read after the program has ended.
    Result run(const QStringList &args) const
    {
        QProcess p;
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/plimsoll-regsvr"), args);
        Result r;
        if (!p.waitForFinished(30000))
            return r;
        r.exitCode = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    Result regsvr(const QString &command, const QString &argument) const
    {
        // The --registry option points at the test's hive folder, so no command reaches any other
        // registry.
        return run({QStringLiteral("--registry"), m_reg.folder(), command, argument});
    }

    QString library() const { return m_lib.filePath(QStringLiteral("libvaultline.so")); }
    QString hive() const { return m_reg.hklm(); }
    QByteArray hiveText() const { return readBytes(hive()); }

    TempRegistry m_reg;
    // Made beside the test binary rather than in the system's temporary folder, because register
    // refuses a library in a folder every user may write, as the refusal test shows with a
    // QTemporaryDir in the default place.
    QTemporaryDir m_lib{QCoreApplication::applicationDirPath() + QStringLiteral("/regsvr-lib-XXXXXX")};
};

TEST_F(RegSvrTest, RegistersEveryClassAndKeepsEverythingElse)
{
    // The hive starts with the header, the other product's class and the shop's key, all of which
    // must survive.
    writeBytes(hive(), kHeader + kOthers);
    const Result r = regsvr(QStringLiteral("register"), library());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray text = hiveText();
    EXPECT_TRUE(text.startsWith(kHeader));
    // The part of kOthers up to and including its first blank line is the other product's whole
    // section, key line and value; it must stay in one piece, not just as scattered lines.
    EXPECT_TRUE(text.contains(kOthers.left(kOthers.indexOf("\n\n") + 2)));
    EXPECT_TRUE(text.contains("\"DefaultDatabase\"=\"SHOP\"\n"));
    for (const QString &id : kClassIds) {
        EXPECT_TRUE(text.contains(registration(id, library()))) << id.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("registered ") + id)) << r.out.toStdString();
    }
    // The summary line names the hive that was written.
    EXPECT_TRUE(r.out.contains(QStringLiteral("in ") + hive())) << r.out.toStdString();
}

// A second installation finds everything in place and does not write the hive at all.
TEST_F(RegSvrTest, RegisteringAgainWritesNothing)
{
    writeBytes(hive(), kHeader + kOthers);
    // The first registration writes the four classes; its text and inode are the baseline for the
    // second run.
    ASSERT_EQ(regsvr(QStringLiteral("register"), library()).exitCode, 0);
    const QByteArray before = hiveText();
    const ino_t inode = inodeOf(hive());
    const Result r = regsvr(QStringLiteral("register"), library());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // One "unchanged " line per class id, four in all.
    EXPECT_EQ(r.out.count(QStringLiteral("unchanged ")), 4) << r.out.toStdString();
    EXPECT_EQ(hiveText(), before);
    EXPECT_EQ(inodeOf(hive()), inode) << "the hive was saved again";

    // So a hive made read-only on purpose does not stop a reinstallation either; a change does.
    ASSERT_EQ(::chmod(QFile::encodeName(hive()).constData(), 0444), 0);
    EXPECT_EQ(regsvr(QStringLiteral("register"), library()).exitCode, 0);
    // other.so must exist, or the refusal would be the missing-library one with exit code 2
    // instead.
    writeBytes(m_lib.filePath(QStringLiteral("other.so")), "ELF");
    const Result readOnly = regsvr(QStringLiteral("register"), m_lib.filePath(QStringLiteral("other.so")));
    EXPECT_EQ(readOnly.exitCode, 1);
    EXPECT_TRUE(readOnly.err.contains(QStringLiteral("cannot be written"))) << readOnly.err.toStdString();
    EXPECT_EQ(hiveText(), before);
}

// A library that someone else could change (run later with the rights of whoever starts
// Plimsoll, root included) is not registered; the hive stays as it was.
TEST_F(RegSvrTest, ALibraryOthersCouldChangeIsNotRegistered)
{
    writeBytes(hive(), kHeader + kOthers);
    const QString shared = m_lib.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(shared));
    // Mode 02775 makes the folder group-writable (and setgid), so the group could replace the
    // library inside; the expected refusal is exit code 2 naming this folder.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 02775), 0);
    writeBytes(shared + QStringLiteral("/libvaultline.so"), "ELF");
    const Result r = regsvr(QStringLiteral("register"), shared + QStringLiteral("/libvaultline.so"));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("the folder %1 can be written by its group").arg(shared)))
        << r.err.toStdString();
    // The refusal comes before the hive is touched: it stays byte for byte as written.
    EXPECT_EQ(hiveText(), kHeader + kOthers);

    // In the temporary folder, which every user may write, neither.
    QTemporaryDir tmp;
    writeBytes(tmp.filePath(QStringLiteral("libvaultline.so")), "ELF");
    const Result temporary = regsvr(QStringLiteral("register"), tmp.filePath(QStringLiteral("libvaultline.so")));
    EXPECT_EQ(temporary.exitCode, 2);
    EXPECT_TRUE(temporary.err.contains(QStringLiteral("can be written by every user"))) << temporary.err.toStdString();
    EXPECT_EQ(hiveText(), kHeader + kOthers);
}

TEST_F(RegSvrTest, RegistrationOfAnotherLibraryIsReplaced)
{
    // The hive holds only class 1, pointing at a different library path.
    writeBytes(hive(), kHeader + registration(kClassIds.at(1), QStringLiteral("/home/dev/build/lib/libvaultline.so")));
    const Result r = regsvr(QStringLiteral("register"), library());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The output names the old path after "restore (was", and the hive then points class 1 at this
    // library.
    EXPECT_TRUE(r.out.contains(kClassIds.at(1) + QStringLiteral(" restore (was /home/dev/build/lib/libvaultline.so)")))
        << r.out.toStdString();
    EXPECT_TRUE(hiveText().contains(registration(kClassIds.at(1), library())));
}

// Removal takes the keys it added and the keys above them left empty: a hive that held nothing
// else is empty again (which is how purging the package knows it may remove the folder).
TEST_F(RegSvrTest, UnregisteringRemovesOnlyWhatRegisteringAdded)
{
    // Registered on a hive that held nothing, so unregister must bring it back to the header
    // alone.
    ASSERT_EQ(regsvr(QStringLiteral("register"), library()).exitCode, 0);
    Result r = regsvr(QStringLiteral("unregister"), library());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // One "removed " per class, four.
    EXPECT_EQ(r.out.count(QStringLiteral("removed ")), 4) << r.out.toStdString();
    EXPECT_EQ(hiveText(), kHeader);

    writeBytes(hive(), kHeader + kOthers);
    const QByteArray others = hiveText();
    ASSERT_EQ(regsvr(QStringLiteral("register"), library()).exitCode, 0);
    // One class taken over by another library since: it stays.
    const QString elsewhere = QStringLiteral("/opt/elsewhere/libvaultline.so");
    QByteArray text = hiveText();
    // Simulates another library taking over class 2 after registration by rewriting its value in
    // the hive text.
    text.replace(registration(kClassIds.at(2), library()), registration(kClassIds.at(2), elsewhere));
    writeBytes(hive(), text);
    r = regsvr(QStringLiteral("unregister"), library());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The class 2 entry pointing elsewhere is reported as kept and left whole; the other three ids
    // disappear completely, their CLSID keys included, because those keys were left empty.
    EXPECT_TRUE(r.out.contains(QStringLiteral("kept ") + kClassIds.at(2))) << r.out.toStdString();
    text = hiveText();
    EXPECT_TRUE(text.contains(registration(kClassIds.at(2), elsewhere)));
    // Takes the first section after the header. The search starts at kHeader.size() (38) because
    // the header itself ends in "\n\n" at index 36, and a search from 0 would find that and take
    // nothing; if the next blank line is at p, the length is p + 2 - 38.
    EXPECT_TRUE(text.contains(others.mid(kHeader.size(), others.indexOf("\n\n", kHeader.size()) + 2 - kHeader.size())));
    EXPECT_TRUE(text.contains("\"DefaultDatabase\"=\"SHOP\"\n"));
    for (const QString &id : {kClassIds.at(0), kClassIds.at(1), kClassIds.at(3)})
        EXPECT_FALSE(text.contains(id.toUtf8())) << id.toStdString();

    // The third run finds three classes not registered; class 2, still held by the other library,
    // is not counted among them.
    r = regsvr(QStringLiteral("unregister"), library());   // nothing left to remove
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.count(QStringLiteral("not registered ")), 3) << r.out.toStdString();
}

// A shop's regedit export (UTF-16, 32-bit view) merged into the machine-wide hive.
TEST_F(RegSvrTest, ImportsAShopsExport)
{
    // Registered first, so the import must merge around the classes and keep them.
    ASSERT_EQ(regsvr(QStringLiteral("register"), library()).exitCode, 0);
    const QString exportText = QStringLiteral(
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Norvane\\NV32\\Database]\r\n"
        "\"DefaultDatabase\"=\"SHOP\"\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Norvane\\NV32\\Database\\List\\SHOP]\r\n"
        "\"LocalPath\"=\"/srv/nv32/shop.fdb\"\r\n"
        "\"ServerPath\"=\"127.0.0.1:/srv/nv32/shop.fdb\"\r\n");
    // Starts with the UTF-16 little-endian byte order mark, then writes each character as its low
    // byte followed by its high byte: 'W' (0x57) becomes 0x57, 0x00. Every character here is
    // ASCII, so every high byte is zero.
    QByteArray bytes("\xff\xfe", 2);
    for (const QChar c : exportText) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    const QString file = m_lib.filePath(QStringLiteral("nv32.reg"));
    writeBytes(file, bytes);
    const Result r = regsvr(QStringLiteral("import"), file);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray text = hiveText();
    // In the hive the key appears without WOW6432Node and the export's CRLF line ends become LF.
    EXPECT_TRUE(
        text.contains("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\NV32\\Database\\List\\SHOP]\n"
                      "\"LocalPath\"=\"/srv/nv32/shop.fdb\"\n"
                      "\"ServerPath\"=\"127.0.0.1:/srv/nv32/shop.fdb\"\n"));
    for (const QString &id : kClassIds)
        EXPECT_TRUE(text.contains(registration(id, library()))) << id.toStdString();
}

// A hive that cannot be parsed: exit code 2 with the file and line, and not one byte changed.
TEST_F(RegSvrTest, BrokenHiveIsNeverWritten)
{
    const QByteArray broken = kHeader + kOthers + "\"Orphan\"=dword:zz\n";
    const QString file = m_lib.filePath(QStringLiteral("nv32.reg"));
    // A valid import file, so the import can fail only on the hive.
    writeBytes(file, kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n\"A\"=\"1\"\n");
    for (const auto &[command, argument] :
         {std::pair{QStringLiteral("register"), library()}, std::pair{QStringLiteral("unregister"), library()},
          std::pair{QStringLiteral("import"), file}}) {
        SCOPED_TRACE(command.toStdString());
        // Rewritten before each command, so every command starts from the same broken bytes.
        writeBytes(hive(), broken);
        const Result r = regsvr(command, argument);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(hive()) && r.err.contains(QStringLiteral("line 9"))) << r.err.toStdString();
        EXPECT_EQ(r.out, QString());
        EXPECT_EQ(hiveText(), broken);
        // No .tmp file is left beside the hive either.
        EXPECT_FALSE(QFileInfo::exists(hive() + QStringLiteral(".tmp")));
    }
}

TEST_F(RegSvrTest, CommandLineConventions)
{
    // The program's own usage: named as the program, whatever path started it, and only options
    // it has.
    const Result help = run({QStringLiteral("--help")});
    // The usage must begin with the program's own name, not the path that started it, and must not
    // offer --help-all; -h gives the same text.
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: plimsoll-regsvr [--registry DIR] register LIBRARY\n")))
        << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("unregister LIBRARY"))) << help.out.toStdString();
    EXPECT_FALSE(help.out.contains(QCoreApplication::applicationDirPath())) << help.out.toStdString();
    EXPECT_FALSE(help.out.contains(QStringLiteral("--help-all"))) << help.out.toStdString();
    EXPECT_EQ(help.err, QString());
    EXPECT_EQ(run({QStringLiteral("-h")}).out, help.out);

    // Each wrong call must end with exit code 2, its message on standard error and nothing on
    // standard output.
    const struct {
        const char *label;
        QStringList args;
        QString message;
    } wrong[] = {
        {"unknown option", {QStringLiteral("--bogus")}, QStringLiteral("unknown option '--bogus'")},
        {"the parser's own help", {QStringLiteral("--help-all")}, QStringLiteral("unknown option '--help-all'")},
        {"no command", {}, QStringLiteral("a command and its argument are needed")},
        {"unknown command", {QStringLiteral("install"), QStringLiteral("/x")}, QStringLiteral("unknown command")},
        {"too many arguments",
         {QStringLiteral("register"), QStringLiteral("/a"), QStringLiteral("/b")},
         QStringLiteral("a command and its argument are needed")},
        {"relative library", {QStringLiteral("register"), QStringLiteral("lib/x.so")}, QStringLiteral("absolute path")},
        {"relative library to remove",
         {QStringLiteral("unregister"), QStringLiteral("x.so")},
         QStringLiteral("absolute path")},
        {"missing library",
         {QStringLiteral("register"), QStringLiteral("/nonexistent/x.so")},
         QStringLiteral("does not exist")},
        {"empty registry folder",
         {QStringLiteral("--registry="), QStringLiteral("register"), library()},
         QStringLiteral("--registry needs a value")},
    };
    for (const auto &c : wrong) {
        SCOPED_TRACE(c.label);
        QStringList args = c.args;
        // The test's registry folder is put first unless the case gives --registry itself, as the
        // empty-value case does with "--registry=", which the joined text contains.
        if (!args.join(u' ').contains(QStringLiteral("--registry")))
            args = QStringList({QStringLiteral("--registry"), m_reg.folder()}) + args;
        const Result r = run(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        EXPECT_EQ(r.out, QString());
    }
    // None of the refused calls made a hive file.
    EXPECT_FALSE(QFileInfo::exists(hive()));

    // A missing import file gives exit code 1, not the usage code 2, and the message names the
    // file.
    const Result missing = regsvr(QStringLiteral("import"), m_lib.filePath(QStringLiteral("none.reg")));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("none.reg"))) << missing.err.toStdString();
}

}   // namespace
