// The door for files, tried as a second user of the machine would attack it: files and folders
// that others may write, links planted where a file or folder should be, a pipe that answers each
// reader differently, a report named over a file the run reads. The cases that need another
// user's files run when the test runs as root (it gives them to the user nobody).
#include "Errors.h"
#include "InputFile.h"
#include "OutputFile.h"
#include "ProtectedFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test works in its own temporary folder and sets file modes with chmod after creating files,
// so the umask never decides what the code under test sees. SetUp and TearDown both clear the list
// of protected files, because reading an input or calling protectExistingFile adds to it and later
// calls to replaceFile and openForAppend consult it. The cases that hand a file or link to the
// user nobody are skipped or cut short unless the effective user is root. A refusal is expected as
// EFileRefused with a message that names the path and the reason.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

void writeBytes(const QString &path, const QByteArray &bytes, mode_t mode = 0600)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
    f.close();
    ASSERT_EQ(::chmod(native(path).constData(), mode), 0);
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

uid_t nobody()
{
    const passwd *pw = ::getpwnam("nobody");
    return pw ? pw->pw_uid : uid_t(65534);
}

class FileDoor : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Clears the protected files left by an earlier test. Otherwise the replaceFile calls in
        // this test would be refused because of files that another test read.
        forgetProtectedFilesForTesting();
    }
    void TearDown() override { forgetProtectedFilesForTesting(); }
    QString path(const QString &name) const { return dir.filePath(name); }
    QString folder(const QString &name, mode_t mode = 0700) const
    {
        const QString p = path(name);
        // mkpath creates the folder with umask-dependent bits, so chmod sets the requested mode,
        // and it does so on the last folder only.
        QDir().mkpath(p);
        ::chmod(native(p).constData(), mode);
        return p;
    }
    static bool asRoot() { return ::geteuid() == 0; }

    QTemporaryDir dir;   // in the temporary folder, which has its sticky bit
};

struct InputCase {
    const char *name;
    mode_t folderMode;
    mode_t fileMode;
    const char *refusal;   // "" when the file is read; %F the folder, %P the file
};

class TrustedInputModes : public FileDoor, public ::testing::WithParamInterface<InputCase> {};

TEST_P(TrustedInputModes, OnlyWhatNobodyElseCanChangeIsRead)
{
    const InputCase &c = GetParam();
    const QString in = folder(QStringLiteral("in"), c.folderMode);
    const QString file = in + QStringLiteral("/selection.json");
    writeBytes(file, "{\"nodes\": []}", c.fileMode);
    if (!*c.refusal) {
        const InputFile read = readTrustedInput(file, QStringLiteral("The selection"));
        EXPECT_EQ(read.bytes, QByteArray("{\"nodes\": []}"));
        return;
    }
    try {
        readTrustedInput(file, QStringLiteral("The selection"));
        FAIL() << "read";
    } catch (const EFileRefused &e) {
        // For FolderWritableByAll the expected start is "The selection <in>/selection.json is not
        // used: the folder <in> can be written by every user".
        const QString why =
            QString::fromLatin1(c.refusal).replace(QStringLiteral("%F"), in).replace(QStringLiteral("%P"), file);
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("The selection %1 is not used: %2").arg(file, why)))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("chmod go-w"))) << "the way out is named";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TrustedInputModes,
    ::testing::Values(InputCase{"Private", 0700, 0600, ""}, InputCase{"ReadableByAll", 0755, 0644, ""},
                      InputCase{"FileWritableByTheGroup", 0700, 0660, "the file %P can be written by its group"},
                      InputCase{"FileWritableByAll", 0700, 0606, "the file %P can be written by every user"},
                      InputCase{"FolderWritableByTheGroup", 0770, 0600, "the folder %F can be written by its group"},
                      InputCase{"FolderWritableByAll", 0777, 0600, "the folder %F can be written by every user"},
                      // A folder as the temporary one: its sticky bit keeps others off the user's files.
                      InputCase{"StickyFolderOfAll", 01777, 0600, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FileDoor, AnInputIsNeverReadThroughALinkOrFromAPipe)
{
    const QString real = path(QStringLiteral("real.json"));
    writeBytes(real, "{}");
    const QString link = path(QStringLiteral("link.json"));
    // The link points to the user's own file and is still refused. A final path component that is
    // a link is never followed, unlike the folder link at the via path further down.
    ASSERT_EQ(::symlink(native(real).constData(), native(link).constData()), 0);
    try {
        readTrustedInput(link, QStringLiteral("The selection"));
        FAIL() << "read through a link";
    } catch (const EFileRefused &e) {
        EXPECT_TRUE(e.message().contains(link + QStringLiteral(" is a symbolic link"))) << e.message().toStdString();
    }
    // A pipe could answer the check one content and the run another: never read, never waited on.
    const QString fifo = path(QStringLiteral("fifo.json"));
    ASSERT_EQ(::mkfifo(native(fifo).constData(), 0600), 0);
    try {
        readTrustedInput(fifo, QStringLiteral("The selection"));
        FAIL() << "read a pipe";
    } catch (const EFileRefused &e) {
        EXPECT_TRUE(e.message().contains(fifo + QStringLiteral(" is not a regular file"))) << e.message().toStdString();
    }
    // A missing file is not a refusal: it must come out as EInOutError with the code checked
    // below.
    try {
        readTrustedInput(path(QStringLiteral("gone.json")), QStringLiteral("The selection"));
        FAIL() << "read a file that is not there";
    } catch (const EFileRefused &) {
        FAIL() << "a missing file is no refusal";
    } catch (const EInOutError &e) {
        EXPECT_EQ(e.errorCode(), 3);
    }
}

TEST_F(FileDoor, AnotherUsersFileOrLinkIsNeverTrusted)
{
    if (!asRoot())
        GTEST_SKIP() << "needs root to give files to another user";
    // A file of another user's in the temporary folder (its sticky bit protects only the
    // entries of the user and root).
    const QString theirs = path(QStringLiteral("theirs.csv"));
    // The file is 0644, so the refusal can only come from its owner. A group argument of -1 leaves
    // the group unchanged.
    writeBytes(theirs, "run,x\n", 0644);
    ASSERT_EQ(::chown(native(theirs).constData(), nobody(), gid_t(-1)), 0);
    try {
        readTrustedInput(theirs, QStringLiteral("The audit file"));
        FAIL() << "trusted another user's file";
    } catch (const EFileRefused &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("the file %1 belongs to nobody").arg(theirs)))
            << e.message().toStdString();
    }
    // A folder on the way reached through a link another user made.
    const QString mine = folder(QStringLiteral("mine"));
    writeBytes(mine + QStringLiteral("/shops.txt"), "/srv/a.fdb\n");
    const QString via = path(QStringLiteral("via"));
    ASSERT_EQ(::symlink(native(mine).constData(), native(via).constData()), 0);
    // Same owner: the link on the way to the file is followed and the file is read.
    EXPECT_EQ(readTrustedInput(via + QStringLiteral("/shops.txt"), QStringLiteral("The shops file")).bytes,
              QByteArray("/srv/a.fdb\n"))
        << "a link of the user's own is followed";
    // lchown gives the link itself, not the folder it points to, to nobody, so the next refusal
    // rests on who made the link.
    ASSERT_EQ(::lchown(native(via).constData(), nobody(), gid_t(-1)), 0);
    try {
        readTrustedInput(via + QStringLiteral("/shops.txt"), QStringLiteral("The shops file"));
        FAIL() << "followed another user's link";
    } catch (const EFileRefused &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("the link %1 was made by nobody").arg(via)))
            << e.message().toStdString();
    }
}

TEST_F(FileDoor, AFileIsReplacedAsAWholeAndAPlantedLinkIsReplacedNeverFollowed)
{
    const QString victim = path(QStringLiteral("victim"));
    writeBytes(victim, "keep me", 0600);
    const QString report = path(QStringLiteral("report.csv"));
    ASSERT_EQ(::symlink(native(victim).constData(), native(report).constData()), 0);
    // With the umask at 0, creating a file cannot drop any bits, so the check below sees exactly
    // the mode that replaceFile sets.
    const mode_t umask = ::umask(0);
    replaceFile(report, "database,outcome\n", 0640, QStringLiteral("The report"));
    ::umask(umask);
    // The link's target is untouched: the link was replaced, not written through.
    EXPECT_EQ(readBytes(victim), QByteArray("keep me"));
    struct stat st {};
    ASSERT_EQ(::lstat(native(report).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, mode_t(0640)) << "the mode promised, whatever the umask";
    EXPECT_EQ(readBytes(report), QByteArray("database,outcome\n"));
    // Only the victim and the new report may remain. Hidden and System are listed as well, so a
    // leftover dot-named temporary file would also raise the count.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2)
        << "no temporary file is left";
}

TEST_F(FileDoor, NoFileIsWrittenOverAFileTheRunUsesByAnyName)
{
    const QString database = path(QStringLiteral("shop.fdb"));
    writeBytes(database, "database pages");
    // Registers the database and, by the read on the next lines, the selection as files this run
    // uses.
    protectExistingFile(database, QStringLiteral("the database %1, which this run opens").arg(database));
    const QString selection = path(QStringLiteral("sel.json"));
    writeBytes(selection, "{}");
    readTrustedInput(selection, QStringLiteral("The selection"));
    const QString hardLink = path(QStringLiteral("other-name.fdb"));
    // A hard link shares the database's file, so the refusal must go by the file's identity and
    // not by its name.
    ASSERT_EQ(::link(native(database).constData(), native(hardLink).constData()), 0);
    for (const QString &target : {database, hardLink, selection}) {
        try {
            replaceFile(target, "a report", 0640, QStringLiteral("The report"));
            ADD_FAILURE() << "replaced " << target.toStdString();
        } catch (const EFileRefused &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral(", which this run "))
                        && e.message().contains(QStringLiteral("it is ")))
                << e.message().toStdString();
        }
        // Appending is refused for the same three targets as replacing.
        EXPECT_THROW(openForAppend(target, 0640, QStringLiteral("The log")), EFileRefused);
    }
    EXPECT_EQ(readBytes(database), QByteArray("database pages"));
    EXPECT_EQ(readBytes(selection), QByteArray("{}"));
}

TEST_F(FileDoor, FoldersAreMadeWithTheirModeAndNeverThroughAnotherUsersLink)
{
    const mode_t umask = ::umask(0);
    const TFolder made = openFolderForWriting(path(QStringLiteral("a/b/c")), true, 0750);
    ::umask(umask);
    struct stat st {};
    ASSERT_EQ(::stat(native(path(QStringLiteral("a/b/c"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0750));
    // A new file is made, never over anything: not over a file, not through a link.
    EXPECT_TRUE(createFileIn(made, QStringLiteral("audit.csv"), 0640).has_value());
    // The name now exists, so a second create gives an empty result rather than an exception and
    // leaves the file alone.
    EXPECT_FALSE(createFileIn(made, QStringLiteral("audit.csv"), 0640).has_value());
    const QString elsewhere = folder(QStringLiteral("elsewhere"));
    // The planted link dangles into the other folder. Creating through it would make the file x
    // there, and the check below shows it was not made.
    ASSERT_EQ(::symlink(native(elsewhere + QStringLiteral("/x")).constData(),
                        native(made.pathOf(QStringLiteral("planted.csv"))).constData()),
              0);
    EXPECT_FALSE(createFileIn(made, QStringLiteral("planted.csv"), 0640).has_value());
    EXPECT_FALSE(QFile::exists(elsewhere + QStringLiteral("/x")));
    EXPECT_THROW(openForAppend(made.pathOf(QStringLiteral("planted.csv")), 0640, QStringLiteral("The log")),
                 EFileRefused);

    // The remaining steps need lchown to nobody, which only root can do.
    if (!asRoot())
        return;
    // A "Backups" link another user planted in a folder they may write leads nowhere.
    const QString shop = folder(QStringLiteral("shop"), 0777);
    ASSERT_EQ(::symlink(native(elsewhere).constData(), native(shop + QStringLiteral("/Backups")).constData()), 0);
    ASSERT_EQ(::lchown(native(shop + QStringLiteral("/Backups")).constData(), nobody(), gid_t(-1)), 0);
    EXPECT_THROW(openFolderForWriting(shop + QStringLiteral("/Backups/Daily"), true, 0750), EFileRefused);
    EXPECT_THROW(replaceFile(shop + QStringLiteral("/Backups/shop.fbk"), "x", 0640, QStringLiteral("The backup")),
                 EFileRefused);
    // Neither the Daily folder nor the backup file appeared at the link's target.
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

}   // namespace
