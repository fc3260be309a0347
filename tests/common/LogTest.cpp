// The weekly log gLog and the filtered writeLog, on real files in a temporary program folder,
// with the clock set to chosen moments and a registry of the test's own.
#include "Clock.h"
#include "Errors.h"
#include "TempRegistry.h"
#include "uLog.h"
#include "uNV32Reg.h"
#include "uUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

// Lets gtest show a failing QString as quoted text made with toStdString, which gives UTF-8.
void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The moment every test starts at: 31 December 2022 falls in ISO week 52 of 2022, which gives the
// weekly file Plimsoll2023_2022_52.log and the stamps 22-12-31 09:30:15 that the expectations
// spell out.
const QDateTime kNewYearsEve(QDate(2022, 12, 31), QTime(9, 30, 15));

// XDG_STATE_HOME names the given folder while the object lives.
class StateHome {
public:
    // Records whether the variable was set as well as its value, because qgetenv gives an empty
    // array both for an unset variable and for one set to empty, and the destructor must tell
    // these apart.
    explicit StateHome(const QString &folder)
        : m_old(qgetenv("XDG_STATE_HOME")), m_hadOld(qEnvironmentVariableIsSet("XDG_STATE_HOME"))
    {
        qputenv("XDG_STATE_HOME", folder.toLocal8Bit());
    }
    ~StateHome()
    {
        if (m_hadOld)
            qputenv("XDG_STATE_HOME", m_old);
        else
            qunsetenv("XDG_STATE_HOME");
    }
    // Copies are refused so that only one object puts the variable back.
    StateHome(const StateHome &) = delete;
    StateHome &operator=(const StateHome &) = delete;

private:
    QByteArray m_old;
    bool m_hadOld;
};

// Each test gets a temporary folder standing in for the program folder, a fixed clock and US
// English formats; the members are built before SetUp, so m_locale holds the default locale from
// before SetUp changes it, for TearDown to put back.
class LogTest : public ::testing::Test {
protected:
    // The locale, clock and program path are set before initLog because initLog already makes the
    // logs folder and an empty weekly file, whose name depends on the program name and the date.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        setNow(kNewYearsEve);
        setExeFileNameForTesting(m_dir.filePath(QStringLiteral("Plimsoll2023.exe")));
        setDebugLevelSource(siteDebugLevel);   // as the program's start-up hands it in
        initLog();
        ASSERT_NE(gLog, nullptr);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order; finalLog runs here even after a test's own call, which
        // FinalLogClearsGLogAndWriteLogThenWritesNothing shows is harmless.
        finalLog();
        setDebugLevelSource({});
        setExeFileNameForTesting(QString());
        setClockForTesting({});
        QLocale::setDefault(m_locale);
    }

    void setNow(const QDateTime &now)
    {
        // The lambda keeps its own copy of the moment, so every reading of the clock gives that
        // same moment until the next setNow.
        setClockForTesting([now] { return now; });
    }
    static void setDebugLevel(qint32 level)
    {
        // Writes the setting that writeLog, debugLevelOn and getDebugLevel read back on each call,
        // as LevelFilterReadsTheSettingAtEveryCall checks.
        TNV32Reg().WriteInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), level);
    }
    QString logFile(const QString &name) const { return m_dir.filePath(QStringLiteral("logs/") + name); }
    QString weekly() const { return logFile(QStringLiteral("Plimsoll2023_2022_52.log")); }

    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        // A missing file reads as "<missing>" rather than as empty, so a check for an empty file
        // fails when the file was never made.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    TempRegistry m_registry;
    QTemporaryDir m_dir;
    QLocale m_locale;
};

// initLog alone, before any entry, makes the logs folder beside the program and an empty weekly
// file.
TEST_F(LogTest, StartLeavesAnEmptyWeeklyFile)
{
    EXPECT_TRUE(QFileInfo(m_dir.filePath(QStringLiteral("logs"))).isDir());
    const QFileInfo file(weekly());
    EXPECT_TRUE(file.exists());
    EXPECT_EQ(file.size(), 0);
}

// While gLog is set, constructing another CLog throws EAbort, and initLog keeps the existing log.
TEST_F(LogTest, SecondLogIsRefusedAndLeavesGLog)
{
    CLog *const own = gLog;
    EXPECT_THROW(CLog(), EAbort);
    EXPECT_EQ(gLog, own);
    initLog();   // the program's start-up does not make a second one either
    EXPECT_EQ(gLog, own);
}

// gLog is cleared only so that the new CLog can register itself; once gLog is put back, Destroy
// refuses that instance with EAbort, and a plain delete of it leaves gLog alone.
TEST_F(LogTest, DestroyRefusesAnInstanceThatIsNotGLog)
{
    CLog *const own = gLog;
    gLog = nullptr;
    auto *other = new CLog;   // registers itself
    ASSERT_EQ(gLog, other);
    gLog = own;   // ... and is no longer the program's log
    EXPECT_THROW(CLog::Destroy(other), EAbort);
    EXPECT_EQ(gLog, own);
    delete other;
    EXPECT_EQ(gLog, own);
}

// Destroying the program's log never leaves gLog pointing at a freed object.
TEST_F(LogTest, DestroyedGLogIsNotUsedAgain)
{
    // Destroy clears gLog; writeLog still reports success but writes nothing, so the weekly file
    // made at the start stays empty.
    CLog::Destroy(gLog);
    EXPECT_EQ(gLog, nullptr);
    EXPECT_TRUE(writeLog(QStringLiteral("lost"), 0));
    EXPECT_EQ(contents(weekly()), QByteArray());
}

TEST_F(LogTest, FinalLogClearsGLogAndWriteLogThenWritesNothing)
{
    finalLog();
    EXPECT_EQ(gLog, nullptr);
    EXPECT_TRUE(writeLog(QStringLiteral("lost"), 0));
    EXPECT_TRUE(writeLog(QStringLiteral("lost"), 0, QStringLiteral("sql.log")));
    EXPECT_EQ(contents(weekly()), QByteArray());
    // No named file is made either while there is no log.
    EXPECT_FALSE(QFileInfo::exists(logFile(QStringLiteral("sql_2022_52.log"))));
    finalLog();   // harmless twice
}

// The weekly layout, as the cases expect it: the stamp yy-MM-dd and time, one blank, the message
// with outer blanks and control characters removed, and CR LF; each further line after a CR LF is
// indented by 18 blanks, the width of the stamp and its blank.
TEST_F(LogTest, WeeklyEntryLayouts)
{
    const struct {
        QString message;
        QByteArray line;
    } cases[] = {
        {QStringLiteral("select 1"), "22-12-31 09:30:15 select 1\r\n"},
        {QStringLiteral("first\r\nsecond"), "22-12-31 09:30:15 first\r\n                  second\r\n"},
        {QStringLiteral("  padded \r\n"), "22-12-31 09:30:15 padded\r\n"},
        {QStringLiteral("\t\x01tabbed\x1f"), "22-12-31 09:30:15 tabbed\r\n"},
        {QString(), "22-12-31 09:30:15 \r\n"},
        {QStringLiteral("a\nb"), "22-12-31 09:30:15 a\nb\r\n"},   // only CR LF is a line break here
        {QStringLiteral("Caf\u00e9 \u20ac5"),
         "22-12-31 09:30:15 Caf\xc3\xa9 \xe2\x82\xac"
         "5\r\n"},   // UTF-8
    };
    QByteArray expected;
    // The entries pile up in one file, so the whole file is compared after each one, which catches
    // any change to earlier lines.
    for (const auto &c : cases) {
        gLog->logMessage(c.message);
        expected += c.line;
        EXPECT_EQ(contents(weekly()), expected) << "after " << c.message.toStdString();
    }
}

TEST_F(LogTest, ContinuationLinesStartUnderTheMessage)
{
    gLog->logMessage(QStringLiteral("one\r\ntwo\r\nthree"));
    // Splitting on LF gives four pieces because the final CR LF leaves an empty last piece.
    const QList<QByteArray> lines = contents(weekly()).split('\n');
    ASSERT_EQ(lines.size(), 4);
    const qsizetype column = lines[0].indexOf("one");
    EXPECT_EQ(lines[1].indexOf("two"), column);
    EXPECT_EQ(lines[2].indexOf("three"), column);
}

TEST_F(LogTest, StampUsesTheLocaleTimeSeparator)
{
    // Only the time takes the locale's separator; the date keeps its dashes.
    QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland));   // "H.mm"
    gLog->logMessage(QStringLiteral("x"));
    EXPECT_EQ(contents(weekly()), QByteArray("22-12-31 09.30.15 x\r\n"));
}

// The named layout, as the cases expect it: the stamp yyMMdd HHmmss, a colon and a blank, the
// message exactly as given, and CR LF; a message holding a CR LF starts on a line of its own after
// the stamp, while a lone CR, as in c\rd, does not count as a break.
TEST_F(LogTest, NamedEntryLayouts)
{
    const QString named = logFile(QStringLiteral("sql_2022_52.log"));
    EXPECT_TRUE(writeLog(QStringLiteral("  select 1  "), 0, QStringLiteral("sql.log")));
    EXPECT_EQ(contents(named), QByteArray("221231 093015:   select 1  \r\n"));   // not trimmed
    EXPECT_TRUE(writeLog(QStringLiteral("  a\r\nb "), 0, QStringLiteral("sql.log")));
    EXPECT_TRUE(writeLog(QStringLiteral("c\rd"), 0, QStringLiteral("sql.log")));
    EXPECT_EQ(contents(named),
              QByteArray("221231 093015:   select 1  \r\n"
                         "221231 093015: \r\n  a\r\nb \r\n"
                         "221231 093015: \r\nc\rd\r\n"));
    EXPECT_EQ(contents(weekly()), QByteArray());   // nothing went to the weekly file
}

// Names ending in .log or without a suffix get the year and week added, only the last .log is
// taken off (a.b.log gives a.b_2022_52.log), any other suffix is kept as given, and an empty name
// means the weekly file.
TEST_F(LogTest, NamedFileNames)
{
    const QString logs = m_dir.filePath(QStringLiteral("logs/"));
    EXPECT_EQ(getNamedLogFile(QStringLiteral("sql.log")), logs + QStringLiteral("sql_2022_52.log"));
    EXPECT_EQ(getNamedLogFile(QStringLiteral("sql")), logs + QStringLiteral("sql_2022_52.log"));
    EXPECT_EQ(getNamedLogFile(QStringLiteral("my_file.txt")), logs + QStringLiteral("my_file.txt"));
    EXPECT_EQ(getNamedLogFile(QString()), logs + QStringLiteral("Plimsoll2023_2022_52.log"));
    EXPECT_EQ(getNamedLogFile(QStringLiteral("a.b.log")), logs + QStringLiteral("a.b_2022_52.log"));

    EXPECT_TRUE(writeLog(QStringLiteral("x"), 0, QStringLiteral("my_file.txt")));
    EXPECT_EQ(contents(logs + QStringLiteral("my_file.txt")), QByteArray("221231 093015: x\r\n"));
}

// Traced from the cases: 1 January 2022 lies in ISO week 52 of 2021, so the weekly file carries
// 2021_52 while the named file keeps the calendar year as 2022_52; 30 December 2024 is ISO week 1
// of 2025, giving 2025_01 and 2024_01.
TEST_F(LogTest, FileNamesFollowTheDateOfEachWrite)
{
    // date, weekly file (ISO week-based year), named file (calendar year)
    const struct {
        QDate date;
        const char *weeklyName = nullptr;
        const char *namedName = nullptr;
    } cases[] = {
        {QDate(2022, 1, 1), "Plimsoll2023_2021_52.log", "sql_2022_52.log"},
        {QDate(2022, 1, 3), "Plimsoll2023_2022_01.log", "sql_2022_01.log"},
        {QDate(2022, 12, 31), "Plimsoll2023_2022_52.log", "sql_2022_52.log"},
        {QDate(2021, 1, 3), "Plimsoll2023_2020_53.log", "sql_2021_53.log"},
        {QDate(2024, 12, 30), "Plimsoll2023_2025_01.log", "sql_2024_01.log"},
    };
    for (const auto &c : cases) {
        setNow(QDateTime(c.date, QTime(23, 59, 59)));
        const QString text = c.date.toString(Qt::ISODate);
        EXPECT_TRUE(writeLog(text, 0));
        EXPECT_TRUE(writeLog(text, 0, QStringLiteral("sql.log")));
        // A contains check, because the cases for 1 January and 31 December 2022 both write into
        // sql_2022_52.log and the files keep earlier entries.
        EXPECT_TRUE(contents(logFile(QString::fromLatin1(c.weeklyName))).contains(text.toLatin1())) << c.weeklyName;
        EXPECT_TRUE(contents(logFile(QString::fromLatin1(c.namedName))).contains(text.toLatin1())) << c.namedName;
    }
}

// The cases expect an entry exactly when every bit of the message level is set in the debug level:
// 33 & 32 is 32 and writes, 32 & 48 is 32 and does not, 2 & 1 is 0 and does not, -1 has every bit
// set, and level 0 needs none.
TEST_F(LogTest, LevelFilterReadsTheSettingAtEveryCall)
{
    const struct {
        qint32 debugLevel;
        qint32 level;
        bool written;
    } cases[] = {
        {0, 0, true},   {-1, 0, true},   {0, 32, false},  {32, 32, true},  {33, 32, true},
        {-1, 32, true}, {16, 32, false}, {16, 48, false}, {32, 48, false}, {48, 48, true},
        {63, 48, true}, {1, 1, true},    {2, 1, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        // The setting changes before every call, so a value read once and kept would fail the
        // later cases.
        setDebugLevel(c.debugLevel);
        const QString text = QStringLiteral("entry-%1").arg(++n);
        EXPECT_TRUE(writeLog(text, c.level));
        // The CR LF makes the match exact, since entry-1 is also the start of entry-10 to
        // entry-13.
        EXPECT_EQ(contents(weekly()).contains((text + QStringLiteral("\r\n")).toLatin1()), c.written)
            << "debug level " << c.debugLevel << " message level " << c.level;
        EXPECT_EQ(getDebugLevel(), c.debugLevel);
        EXPECT_EQ(debugLevelOn(c.level), c.written);
    }
}

// With no setting, the level-32 entry is dropped and the level-0 entry is written.
TEST_F(LogTest, MissingSettingMeansLevelZero)
{
    EXPECT_EQ(getDebugLevel(), 0);
    EXPECT_TRUE(writeLog(QStringLiteral("sql"), 32));
    EXPECT_TRUE(writeLog(QStringLiteral("always"), 0));
    EXPECT_EQ(contents(weekly()), QByteArray("22-12-31 09:30:15 always\r\n"));
}

// A string where a number is expected: getDebugLevel throws, while writeLog carries on as if the
// level were 0.
TEST_F(LogTest, SettingOfTheWrongTypeNeverStopsLogging)
{
    TNV32Reg().WriteString(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), QStringLiteral("32"), 0);
    EXPECT_THROW(getDebugLevel(), ERegistryException);   // the registry's error, to direct callers
    EXPECT_TRUE(writeLog(QStringLiteral("sql"), 32));    // counts as level 0
    EXPECT_TRUE(writeLog(QStringLiteral("always"), 0));
    EXPECT_EQ(contents(weekly()), QByteArray("22-12-31 09:30:15 always\r\n"));
}

TEST_F(LogTest, UnreadableLogFolderLosesEntriesQuietly)
{
    // A plain file where the log folder should be: nothing can be opened below it; nor below the
    // fallback in the state folder.
    finalLog();
    // A plain file named logs blocks the folder, and the state fallback lies under that same file,
    // so neither place can hold a log; here logMessage does not throw and the weekly writeLog
    // still reports success, while the named one returns false, unlike the overlong path further
    // down.
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    QFile blocker(other.filePath(QStringLiteral("logs")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    setExeFileNameForTesting(other.filePath(QStringLiteral("Plimsoll2023")));
    const StateHome state(blocker.fileName() + QStringLiteral("/state"));
    EXPECT_NO_THROW(initLog());
    ASSERT_NE(gLog, nullptr);

    EXPECT_NO_THROW(gLog->logMessage(QStringLiteral("lost")));
    EXPECT_TRUE(writeLog(QStringLiteral("lost"), 0));                               // weekly: swallowed
    EXPECT_FALSE(writeLog(QStringLiteral("lost"), 0, QStringLiteral("sql.log")));   // named: cannot open
    // The blocking file is left as it was and is not replaced by a folder.
    EXPECT_TRUE(QFileInfo(blocker.fileName()).isFile());
}

// A program folder that cannot be written (an installed program): the log files go to the
// operator's state folder.
TEST_F(LogTest, LogFilesFallBackToTheStateFolder)
{
    // A plain file named usr sits where the program's folders would begin, so nothing can be made
    // beside the program, and both the weekly and the named file go to plimsoll/logs under
    // XDG_STATE_HOME.
    finalLog();
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    QFile blocker(other.filePath(QStringLiteral("usr")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    setExeFileNameForTesting(blocker.fileName() + QStringLiteral("/bin/Plimsoll2023"));
    const StateHome state(other.filePath(QStringLiteral("state")));
    const QString logs = other.filePath(QStringLiteral("state/plimsoll/logs/"));
    initLog();
    ASSERT_NE(gLog, nullptr);
    EXPECT_TRUE(QFileInfo::exists(logs + QStringLiteral("Plimsoll2023_2022_52.log")));   // made at the start

    EXPECT_TRUE(writeLog(QStringLiteral("weekly"), 0));
    EXPECT_TRUE(writeLog(QStringLiteral("named"), 0, QStringLiteral("sql.log")));
    EXPECT_EQ(getNamedLogFile(QStringLiteral("sql.log")), logs + QStringLiteral("sql_2022_52.log"));
    EXPECT_EQ(contents(logs + QStringLiteral("Plimsoll2023_2022_52.log")), QByteArray("22-12-31 09:30:15 weekly\r\n"));
    EXPECT_EQ(contents(logs + QStringLiteral("sql_2022_52.log")), QByteArray("221231 093015: named\r\n"));
}

TEST_F(LogTest, OverlongPathIsPathNotFound)
{
    finalLog();
    // The folder adds 242 characters to m_dir's path and the weekly file adds 30 more, so the path
    // is over 259 whatever m_dir is; initLog lets this pass, but logMessage throws EInOutError and
    // both forms of writeLog return false without making the file.
    const QString deep =
        m_dir.filePath(QString(120, QLatin1Char('d')) + QLatin1Char('/') + QString(120, QLatin1Char('e')));
    ASSERT_TRUE(QDir().mkpath(deep));
    setExeFileNameForTesting(deep + QStringLiteral("/Plimsoll2023"));
    ASSERT_GT(deep.size() + QStringLiteral("/logs/Plimsoll2023_2022_52.log").size(), 259);

    EXPECT_NO_THROW(initLog());   // the start-up ignores it
    ASSERT_NE(gLog, nullptr);
    try {
        gLog->logMessage(QStringLiteral("x"));
        FAIL() << "no error for an overlong path";
    } catch (const EInOutError &e) {
        EXPECT_EQ(e.errorCode(), 3);
    }
    EXPECT_FALSE(writeLog(QStringLiteral("x"), 0));
    EXPECT_FALSE(writeLog(QStringLiteral("x"), 0, QStringLiteral("sql.log")));
    EXPECT_FALSE(QFileInfo::exists(deep + QStringLiteral("/logs/Plimsoll2023_2022_52.log")));
}

// A path of 259 characters is the longest a log file may have; one more and it is
// "path not found" for the weekly file and false from writeLog.
TEST_F(LogTest, LongestLogPathIs259Characters)
{
    finalLog();
    const QString weeklyName = QStringLiteral("Plimsoll2023_2022_52.log");
    // sql_ plus 16 x plus .log makes 24 characters, the length of weeklyName, so both paths have
    // the same length in each case.
    const QString namedName =
        QStringLiteral("sql_") + QString(weeklyName.size() - 8, QLatin1Char('x')) + QStringLiteral(".log");
    const struct {
        int length;
        bool opens;
    } cases[] = {{259, true}, {260, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        // A folder deep enough that "<folder>/logs/<name>" has exactly c.length characters.
        QString folder = m_dir.filePath(QString::number(c.length));
        // room is what the extra folders must add: each 99-character folder with its slash adds
        // 100, and the last one with its slash adds exactly the rest, so for room 230 the loop
        // adds two full folders and ends with one of 29 characters.
        int room = c.length - int(QStringLiteral("/logs/").size() + weeklyName.size()) - int(folder.size());
        ASSERT_GE(room, 2);
        for (; room > 101; room -= 100)
            folder += QLatin1Char('/') + QString(99, QLatin1Char('d'));
        folder += QLatin1Char('/') + QString(room - 1, QLatin1Char('d'));
        ASSERT_TRUE(QDir().mkpath(folder));
        setExeFileNameForTesting(folder + QStringLiteral("/Plimsoll2023"));
        const QString weeklyPath = folder + QStringLiteral("/logs/") + weeklyName;
        const QString namedPath = folder + QStringLiteral("/logs/") + namedName;
        ASSERT_EQ(weeklyPath.size(), c.length);
        ASSERT_EQ(namedPath.size(), c.length);

        initLog();
        ASSERT_NE(gLog, nullptr);
        // The empty weekly file from the start exists only when its path is within the limit.
        EXPECT_EQ(QFileInfo::exists(weeklyPath), c.opens) << "the empty weekly file of the start";
        if (c.opens) {
            EXPECT_NO_THROW(gLog->logMessage(QStringLiteral("direct")));
        } else {
            try {
                gLog->logMessage(QStringLiteral("direct"));
                ADD_FAILURE() << "no error for a path of " << c.length << " characters";
            } catch (const EInOutError &e) {
                EXPECT_EQ(e.errorCode(), 3);
            }
        }
        EXPECT_EQ(writeLog(QStringLiteral("filtered"), 0), c.opens);
        EXPECT_EQ(writeLog(QStringLiteral("named"), 0, namedName), c.opens);
        if (c.opens) {
            EXPECT_EQ(contents(weeklyPath), QByteArray("22-12-31 09:30:15 direct\r\n22-12-31 09:30:15 filtered\r\n"));
            EXPECT_EQ(contents(namedPath), QByteArray("221231 093015: named\r\n"));
        } else {
            EXPECT_FALSE(QFileInfo::exists(weeklyPath));
            EXPECT_FALSE(QFileInfo::exists(namedPath));
        }
        // Each case ends the log so that the next initLog makes a new one; while gLog is still
        // set, initLog would keep the old one, as SecondLogIsRefusedAndLeavesGLog shows.
        finalLog();
    }
}

}   // namespace
