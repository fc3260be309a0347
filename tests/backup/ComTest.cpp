// The object layer: per-thread membership, creation through the registry, automation errors.
#include "BackupFixture.h"
#include "OleControl.h"
#include "TrustedCode.h"
#include <ostream>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(ComInit, CountedPerThread)
{
    const int base = com::coInitializeCount();
    EXPECT_EQ(com::CoInitialize(), base == 0 ? com::S_OK : com::S_FALSE);
    EXPECT_EQ(com::CoInitialize(), com::S_FALSE);
    int otherThread = -1;
    com::HRESULT otherFirst = 99;
    std::unique_ptr<QThread> t(QThread::create([&] {
        otherFirst = com::CoInitialize();
        otherThread = com::coInitializeCount();
        com::CoUninitialize();
    }));
    t->start();
    t->wait();
    EXPECT_EQ(otherFirst, com::S_OK);
    EXPECT_EQ(otherThread, 1);
    EXPECT_EQ(com::coInitializeCount(), base + 2);
    com::CoUninitialize();
    com::CoUninitialize();
    com::CoUninitialize();   // one too many: ignored
    EXPECT_EQ(com::coInitializeCount(), 0);
}

TEST(ComVariant, NullStringIsNotAnEmptyOne)
{
    EXPECT_TRUE(com::Variant::fromText(QString()).isNullString());
    EXPECT_TRUE(com::Variant::fromText(QStringLiteral("")).isNullString());
    EXPECT_FALSE(com::Variant::fromString(QStringLiteral("")).isNullString());
    EXPECT_FALSE(com::Variant::fromString(QStringLiteral("")) == com::Variant::nullString());
    EXPECT_TRUE(com::Variant::fromString(QStringLiteral("")).stringValue().isEmpty());
    EXPECT_FALSE(com::Variant::fromString(QStringLiteral("")).stringValue().isNull());
    EXPECT_FALSE(com::Variant::fromInt(0) == com::Variant());
}

struct CreationCase {
    const char *label;
    const char *library;                            // "script", "missing", "" (not registered), "notalibrary"
    const char *message = "Class not registered";   // how the message starts
    // The case reads as its label in test listings.
    friend void PrintTo(const CreationCase &c, std::ostream *os) { *os << c.label; }
};

class ComCreation : public ::testing::TestWithParam<CreationCase> {};

TEST_P(ComCreation, ClassNotRegistered)
{
    TempRegistry registry;
    const QString lib = QLatin1String(GetParam().library);
    if (lib == QLatin1String("missing"))
        registerClass(Vaultline_TLB::CLASS_FmBackupBackup, registry.folder() + QStringLiteral("/gone.so"));
    else if (lib == QLatin1String("notalibrary"))
        registerClass(Vaultline_TLB::CLASS_FmBackupBackup, registry.hklm());
    else if (lib == QLatin1String("otherclass"))
        registerClass(Vaultline_TLB::CLASS_FmBackupBackup, QStringLiteral(SCRIPT_CONTROL_LIBRARY));
    const QUuid asked = lib == QLatin1String("otherclass") ? QUuid::createUuid() : Vaultline_TLB::CLASS_FmBackupBackup;
    if (lib == QLatin1String("otherclass"))
        registerClass(asked, QStringLiteral(SCRIPT_CONTROL_LIBRARY));
    try {
        TOleControl control(asked, nullptr);
        FAIL() << "created";
    } catch (const EOleException &e) {
        EXPECT_EQ(e.hresult(), 0x80040154u);
        EXPECT_TRUE(e.message().startsWith(QLatin1String(GetParam().message))) << e.what();
        if (QLatin1String(GetParam().message) == QLatin1String("Class not registered")) {
            EXPECT_EQ(e.message(), QStringLiteral("Class not registered"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ComCreation,
                         ::testing::Values(CreationCase{"NotRegistered", ""}, CreationCase{"LibraryMissing", "missing"},
                                           // The hive lies in the temporary folder, which every user may write:
                                           // refused before it is even opened as a library.
                                           CreationCase{"NotALibrary", "notalibrary",
                                                        "Class not registered: the library "},
                                           CreationCase{"LibraryWithoutTheClass", "otherclass"}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(ComAutomation, ErrorsOfTheControl)
{
    TempRegistry registry;
    registerComponent(QStringLiteral(SCRIPT_CONTROL_LIBRARY));
    TOleControl control(Vaultline_TLB::CLASS_FmBackupBackup, nullptr);
    EXPECT_EQ(control.naturalSize(), QSize(300, 120));
    try {
        control.getProperty(999);
        FAIL();
    } catch (const EOleException &e) {
        EXPECT_EQ(e.hresult(), 0x80020003u);
        EXPECT_EQ(e.message(), QStringLiteral("Member not found"));
    }
    control.setTextProperty(234, QStringLiteral("name"));
    try {
        control.getIntegerProperty(234);
        FAIL();
    } catch (const EOleException &e) {
        EXPECT_EQ(e.hresult(), 0x80020005u);
        EXPECT_EQ(e.message(), QStringLiteral("Type mismatch"));
    }
    EXPECT_EQ(control.getStringProperty(234), QStringLiteral("name"));

    QWidget host;
    host.resize(500, 300);
    control.adoptInto(&host);
    EXPECT_EQ(control.parentWidget(), &host);
    EXPECT_EQ(control.geometry(), host.rect());
    control.releaseFromHost();
    EXPECT_EQ(control.parentWidget(), nullptr);
}

}   // namespace

namespace {

// A folder below the build tree (whose folders belong to this user and nobody else may write),
// unlike the temporary folder, which every user may write.
class TrustFolders : public ::testing::Test {
protected:
    TrustFolders() : m_dir(QCoreApplication::applicationDirPath() + QStringLiteral("/trust-XXXXXX"))
    {
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString library(const QString &folder, mode_t folderMode = 0755, mode_t fileMode = 0644) const
    {
        QDir().mkpath(path(folder));
        ::chmod(QFile::encodeName(path(folder)).constData(), folderMode);
        const QString file = path(folder) + QStringLiteral("/libmark.so");
        QFile::remove(file);
        QFile::copy(QStringLiteral(MARKING_LIBRARY), file);
        ::chmod(QFile::encodeName(file).constData(), fileMode);
        return file;
    }

private:
    QTemporaryDir m_dir;
};

struct TrustCase {
    const char *name;
    mode_t folderMode;
    mode_t fileMode;
    const char *reason;   // "" when trusted
    friend void PrintTo(const TrustCase &c, std::ostream *os) { *os << c.name; }
};

class CodeTrust : public TrustFolders, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(CodeTrust, OnlyWhatNobodyButRootAndTheUserCanChange)
{
    const TrustCase &c = GetParam();
    const QString file = library(QStringLiteral("lib"), c.folderMode, c.fileMode);
    const std::optional<QString> why = untrustedCodeReason(file);
    if (!*c.reason) {
        EXPECT_FALSE(why) << why->toStdString();
        return;
    }
    ASSERT_TRUE(why);
    EXPECT_EQ(why->toStdString(),
              QString::fromLatin1(c.reason)
                  .replace(QStringLiteral("%F"), path(QStringLiteral("lib")))
                  .replace(QStringLiteral("%L"), file)
                  .toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CodeTrust,
    ::testing::Values(TrustCase{"Private", 0755, 0644, ""}, TrustCase{"ReadOnly", 0555, 0444, ""},
                      TrustCase{"FileWritableByTheGroup", 0755, 0664, "the file %L can be written by its group"},
                      TrustCase{"FileWritableByAll", 0755, 0666, "the file %L can be written by every user"},
                      TrustCase{"FolderWritableByTheGroup", 02775, 0644, "the folder %F can be written by its group"},
                      TrustCase{"FolderAsTheTemporaryOne", 01777, 0644, "the folder %F can be written by every user"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TrustFolders, LinksFolderAndPathsThatLeadElsewhere)
{
    const QString good = library(QStringLiteral("lib"));
    // A link of this user's to a good library is followed; one into the temporary folder is not.
    ASSERT_EQ(
        ::symlink(QFile::encodeName(good).constData(), QFile::encodeName(path(QStringLiteral("via"))).constData()), 0);
    EXPECT_FALSE(untrustedCodeReason(path(QStringLiteral("via"))));
    QTemporaryDir shared;
    const QString planted = shared.filePath(QStringLiteral("libmark.so"));
    QFile::copy(good, planted);
    ASSERT_EQ(
        ::symlink(QFile::encodeName(planted).constData(), QFile::encodeName(path(QStringLiteral("away"))).constData()),
        0);
    const std::optional<QString> away = untrustedCodeReason(path(QStringLiteral("away")));
    ASSERT_TRUE(away);
    EXPECT_TRUE(away->startsWith(QStringLiteral("the folder /tmp can be written by every user")))
        << away->toStdString();

    EXPECT_EQ(untrustedCodeReason(QStringLiteral("lib/libmark.so")),
              QStringLiteral("lib/libmark.so is not an absolute path"));
    EXPECT_EQ(untrustedCodeReason(path(QStringLiteral("lib"))),
              path(QStringLiteral("lib")) + QStringLiteral(" is not a regular file"));
    EXPECT_TRUE(untrustedCodeReason(path(QStringLiteral("gone.so")))->contains(QStringLiteral("cannot be examined")));

    if (::geteuid() != 0)
        return;
    // Another user's file, and a link another user made.
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::lchown(QFile::encodeName(path(QStringLiteral("via"))).constData(), nobody->pw_uid, gid_t(-1)), 0);
    EXPECT_EQ(untrustedCodeReason(path(QStringLiteral("via"))),
              QStringLiteral("the link %1 was made by nobody").arg(path(QStringLiteral("via"))));
    ASSERT_EQ(::chown(QFile::encodeName(good).constData(), nobody->pw_uid, gid_t(-1)), 0);
    EXPECT_EQ(untrustedCodeReason(good), QStringLiteral("the file %1 belongs to nobody").arg(good));
}

// A program run from its build tree walks paths inside the tree from the tree's folder (wherever
// the checkout lives, a temporary folder included); that folder and everything below it are
// still checked, and a path outside it is walked from the root.
TEST_F(TrustFolders, ABuildTreeIsWalkedFromItsOwnFolder)
{
    QTemporaryDir tree;   // in the temporary folder, which every user may write
    const QString folder = tree.filePath(QStringLiteral("lib"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/libmark.so");
    ASSERT_TRUE(QFile::copy(QStringLiteral(MARKING_LIBRARY), file));
    ::chmod(QFile::encodeName(file).constData(), 0644);

    const std::optional<QString> fromTheRoot = untrustedCodeReason(file);
    ASSERT_TRUE(fromTheRoot);
    EXPECT_TRUE(fromTheRoot->startsWith(QStringLiteral("the folder /tmp can be written by every user")))
        << fromTheRoot->toStdString();
    EXPECT_FALSE(untrustedCodeReasonFrom(file, tree.path()));
    // Below the tree's folder every rule holds: a folder of the tree the group may write, the
    // tree's folder itself open to every user, a link out of the tree.
    ::chmod(QFile::encodeName(folder).constData(), 02775);
    EXPECT_EQ(untrustedCodeReasonFrom(file, tree.path()),
              QStringLiteral("the folder %1 can be written by its group").arg(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ::chmod(QFile::encodeName(tree.path()).constData(), 0777);
    EXPECT_EQ(untrustedCodeReasonFrom(file, tree.path()),
              QStringLiteral("the folder %1 can be written by every user").arg(tree.path()));
    ::chmod(QFile::encodeName(tree.path()).constData(), 0700);
    // A link by its whole path to a library of the tree stays in the tree.
    const QString within = tree.filePath(QStringLiteral("within.so"));
    ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(within).constData()), 0);
    EXPECT_FALSE(untrustedCodeReasonFrom(within, tree.path()));
    QTemporaryDir other;
    const QString planted = other.filePath(QStringLiteral("libmark.so"));
    ASSERT_TRUE(QFile::copy(file, planted));
    ASSERT_EQ(::symlink(QFile::encodeName(planted).constData(),
                        QFile::encodeName(tree.filePath(QStringLiteral("away.so"))).constData()),
              0);
    const std::optional<QString> away = untrustedCodeReasonFrom(tree.filePath(QStringLiteral("away.so")), tree.path());
    ASSERT_TRUE(away);
    EXPECT_TRUE(away->startsWith(QStringLiteral("the folder /tmp can be written by every user")))
        << away->toStdString();
}

// Code that others can change is never loaded: its constructor never runs, and the message names
// the library and why.
TEST_F(TrustFolders, ALibraryOthersCanChangeIsNeverLoaded)
{
    TempRegistry registry;
    const QString mark = path(QStringLiteral("mark"));
    qputenv("PLIMSOLL_TEST_MARK", QFile::encodeName(mark));
    const QString shared = library(QStringLiteral("shared"), 02775);
    registerClass(Vaultline_TLB::CLASS_FmBackupBackup, shared);
    try {
        TOleControl control(Vaultline_TLB::CLASS_FmBackupBackup, nullptr);
        ADD_FAILURE() << "created";
    } catch (const EOleException &e) {
        EXPECT_EQ(e.hresult(), 0x80040154u);
        EXPECT_TRUE(e.message().contains(shared)) << e.what();
        EXPECT_TRUE(e.message().contains(QStringLiteral("can be written by its group"))) << e.what();
    }
    EXPECT_FALSE(QFileInfo::exists(mark)) << "the library's code ran";

    // The same library where nobody else can change it is loaded (and offers no class).
    ::chmod(QFile::encodeName(path(QStringLiteral("shared"))).constData(), 0755);
    EXPECT_THROW(TOleControl(Vaultline_TLB::CLASS_FmBackupBackup, nullptr), EOleException);
    EXPECT_TRUE(QFileInfo::exists(mark));
    qunsetenv("PLIMSOLL_TEST_MARK");
}

}   // namespace
