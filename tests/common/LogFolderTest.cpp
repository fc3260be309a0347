// The choice of the log folder on real folders: beside the program, the state folder named by
// XDG_STATE_HOME, ~/.local/state, and the error when none can be written. The tests may run as
// root, for whom permission bits stop nothing: a folder is made unwritable by putting it below a
// regular file, and the permission-bit case runs the choice as the user nobody.
#include "LogFolder.h"
#include "Errors.h"
#include "uLog.h"
#include "uUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets an environment variable (or unsets it for a null value) while the object lives.
class EnvVar {
public:
    EnvVar(const char *name, const QByteArray &value)
        : m_name(name), m_old(qgetenv(name)), m_hadOld(qEnvironmentVariableIsSet(name))
    {
        set(value);
    }
    ~EnvVar()
    {
        if (m_hadOld)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    void set(const QByteArray &value)
    {
        if (value.isNull())
            qunsetenv(m_name);
        else
            qputenv(m_name, value);
    }
    EnvVar(const EnvVar &) = delete;
    EnvVar &operator=(const EnvVar &) = delete;

private:
    const char *m_name;
    QByteArray m_old;
    bool m_hadOld;
};

bool writeFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
}

class LogFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(program()));
        setExeFileNameForTesting(program() + QStringLiteral("/plimsoll"));
        resetLogFolderForTesting();
    }
    void TearDown() override
    {
        setExeFileNameForTesting(QString());
        resetLogFolderForTesting();
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString program() const { return path(QStringLiteral("bin")); }
    QString beside() const { return program() + QStringLiteral("/logs/"); }
    QString state() const { return path(QStringLiteral("state")); }
    QString stateLogs() const { return state() + QStringLiteral("/plimsoll/logs/"); }

    // A regular file where the program's folder should be: nothing can be made below it.
    void blockProgramFolder()
    {
        ASSERT_TRUE(writeFile(path(QStringLiteral("blocker"))));
        setExeFileNameForTesting(path(QStringLiteral("blocker/bin/plimsoll")));
    }
    QString blockedBeside() const { return path(QStringLiteral("blocker/bin/logs/")); }

    QTemporaryDir m_dir;
    EnvVar m_state{"XDG_STATE_HOME", state().toLocal8Bit()};
};

TEST_F(LogFolderTest, CandidatesAreBesideTheProgramThenTheStateFolder)
{
    EXPECT_EQ(logFolderCandidates(), QStringList({beside(), stateLogs()}));
    // Unset, empty or relative: the state folder in the home folder.
    EnvVar home("HOME", path(QStringLiteral("home")).toLocal8Bit());
    const QString homeState = path(QStringLiteral("home/.local/state/plimsoll/logs/"));
    for (const QByteArray &value : {QByteArray(), QByteArray(""), QByteArray("relative/state")}) {
        m_state.set(value);
        EXPECT_EQ(logFolderCandidates(), QStringList({beside(), homeState})) << value.constData();
    }
}

TEST_F(LogFolderTest, WritableFolderBesideTheProgramIsCreatedAndChosen)
{
    EXPECT_FALSE(QFileInfo::exists(beside()));
    EXPECT_EQ(chooseLogFolder(), beside());
    EXPECT_TRUE(QFileInfo(beside()).isDir());
    // The trial leaves no file behind, and the fallback is not touched.
    EXPECT_EQ(QDir(beside()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    EXPECT_FALSE(QFileInfo::exists(state()));
}

TEST_F(LogFolderTest, UnwritableFolderBesideTheProgramFallsBackToTheStateFolder)
{
    blockProgramFolder();
    EXPECT_EQ(chooseLogFolder(), stateLogs());
    EXPECT_TRUE(QFileInfo(stateLogs()).isDir());
    EXPECT_EQ(QDir(stateLogs()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

TEST_F(LogFolderTest, UnsetStateVariableFallsBackToTheHomeFolder)
{
    blockProgramFolder();
    m_state.set(QByteArray());
    EnvVar home("HOME", path(QStringLiteral("home")).toLocal8Bit());
    const QString expected = path(QStringLiteral("home/.local/state/plimsoll/logs/"));
    EXPECT_EQ(chooseLogFolder(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
}

TEST_F(LogFolderTest, NoWritableFolderNamesEveryFolderTriedAndWhy)
{
    blockProgramFolder();
    m_state.set(path(QStringLiteral("blocker/state")).toLocal8Bit());
    const QString notADirectory = QString::fromLocal8Bit(std::strerror(ENOTDIR));
    try {
        chooseLogFolder();
        FAIL() << "no error";
    } catch (const EInOutError &e) {
        const QString expected = QStringLiteral("No folder for the log and audit files can be written. Tried:\n")
            + blockedBeside() + QStringLiteral(": the folder cannot be created: ") + notADirectory + u'\n'
            + path(QStringLiteral("blocker/state/plimsoll/logs/")) + QStringLiteral(": the folder cannot be created: ")
            + notADirectory;
        EXPECT_EQ(e.message(), expected);
        EXPECT_EQ(e.errorCode(), 3);
    }
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("blocker"))).isFile());
}

// The decision is made once; it is made again only when the candidates change or on reset.
TEST_F(LogFolderTest, LogFolderIsDecidedOncePerProgramAndEnvironment)
{
    EXPECT_EQ(logFolder(), beside());
    // Made unwritable afterwards: still the folder decided at the first call.
    ASSERT_TRUE(QDir(beside()).removeRecursively());
    ASSERT_TRUE(writeFile(path(QStringLiteral("bin/logs"))));
    EXPECT_EQ(logFolder(), beside());
    resetLogFolderForTesting();
    EXPECT_EQ(logFolder(), stateLogs());

    // Another fallback named: decided again. The error of a decision is raised again each time.
    m_state.set(path(QStringLiteral("bin/logs/state")).toLocal8Bit());
    EXPECT_THROW(logFolder(), EInOutError);
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("bin/logs"))));
    EXPECT_THROW(logFolder(), EInOutError);
    resetLogFolderForTesting();
    EXPECT_EQ(logFolder(), beside());
}

// Permission bits, as an operator meets them when the program is installed in a system folder:
// the choice runs in a helper program as the user nobody when the test runs as root.
TEST_F(LogFolderTest, FolderThatPermissionBitsProtectIsNotChosen)
{
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/logfolder_probe");
    ASSERT_TRUE(QFileInfo(probe).isExecutable()) << probe.toStdString();
    // Readable for the other user all the way down; the program's folder read-only.
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(program()).constData(), 0555), 0);
    ASSERT_TRUE(QDir().mkpath(state()));
    const struct {
        const char *label;
        mode_t stateMode;
        int exitCode;
        QString output;
    } cases[] = {
        {"state folder writable", 0777, 0, stateLogs() + u'\n'},
        {"state folder read-only", 0555, 1,
         QStringLiteral("No folder for the log and audit files can be written. Tried:\n") + beside()
             + QStringLiteral(": the folder cannot be created: ") + QString::fromLocal8Bit(std::strerror(EACCES))
             + u'\n' + stateLogs() + QStringLiteral(": the folder cannot be created: ")
             + QString::fromLocal8Bit(std::strerror(EACCES)) + u'\n'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(QDir(state() + QStringLiteral("/plimsoll")).removeRecursively());
        ASSERT_EQ(::chmod(QFile::encodeName(state()).constData(), c.stateMode), 0);
        QProcess p;
        QStringList args = {QStringLiteral("--program"), program() + QStringLiteral("/plimsoll")};
        if (::geteuid() == 0) {
            args.prepend(probe);
            args = QStringList({QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"), QStringLiteral("--")})
                + args;
            p.start(QStringLiteral("setpriv"), args);
        } else {
            p.start(probe, args);
        }
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), c.exitCode);
        const QString out =
            QString::fromLocal8Bit(c.exitCode == 0 ? p.readAllStandardOutput() : p.readAllStandardError());
        EXPECT_EQ(out, c.output);
        EXPECT_FALSE(QFileInfo::exists(beside()));
    }
    ::chmod(QFile::encodeName(program()).constData(), 0755);
    ::chmod(QFile::encodeName(state()).constData(), 0755);
}

}   // namespace

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

}   // namespace

// An installed program never writes beside itself; root's logs go where the system keeps them.
TEST_F(LogFolderTest, AnInstalledProgramNeverWritesBesideItself)
{
    const EnvVar home("XDG_STATE_HOME", QFile::encodeName(state()));
    const QString installed = installPrefix() + QStringLiteral("/bin/plimsoll-undo");
    ASSERT_TRUE(isInstalledProgram(installed));
    EXPECT_FALSE(isInstalledProgram(program() + QStringLiteral("/plimsoll")));
    setExeFileNameForTesting(installed);
    const QStringList candidates = logFolderCandidates();
    if (::geteuid() == 0)
        EXPECT_EQ(candidates, (QStringList{QStringLiteral("/var/log/plimsoll/"), stateLogs()}));
    else
        EXPECT_EQ(candidates, QStringList{stateLogs()});
}

// The folder is made readable by its owner and group alone, and so are the files in it.
TEST_F(LogFolderTest, TheFolderAndTheLogAreReadableByOwnerAndGroupAlone)
{
    ASSERT_EQ(chooseLogFolder(), beside());
    EXPECT_EQ(modeOf(beside()), 0750u);
    initLog();
    writeLog(QStringLiteral("an entry"));
    const QStringList logs = QDir(beside()).entryList({QStringLiteral("*.log")}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(modeOf(beside() + logs.first()), 0640u);
    finalLog();
}
