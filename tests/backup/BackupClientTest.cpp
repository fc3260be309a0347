// The backup client against a scriptable control: what it writes, in which order and in which
// value form, how it names the backup, how it waits, and what it reports.
#include "AdvDialogs.h"
#include "BackupFixture.h"
#include "ScriptControl.h"
#include "uBackup.h"
#include <ostream>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLibrary>
#include <QTimer>
#include <QWidget>
#include <sys/stat.h>

namespace {

// The class ids as text: each control's recorded writes are picked out by them through
// state->puts(), and state->created lists them in the order the controls were made.
const QString kBackup = com::classIdText(Vaultline_TLB::CLASS_FmBackupBackup);
const QString kRestore = com::classIdText(Vaultline_TLB::CLASS_FmBackupRestore);
const QString kManager = com::classIdText(Vaultline_TLB::CLASS_FmBackupManager);
const QString kTransfer = com::classIdText(Vaultline_TLB::CLASS_FmBackupTransfer);

using com::Variant;

// One expected property write, matched in order against what the scripted control recorded.
struct Put {
    qint32 dispId;
    Variant value;
};

// The count is asserted first, so the loop never indexes past either list; each write is traced by
// its position, so a failure names which write went wrong.
void expectPuts(const QList<ScriptCall> &calls, const QList<Put> &expected)
{
    ASSERT_EQ(calls.size(), expected.size());
    for (int i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("write " + std::to_string(i));
        EXPECT_EQ(calls[i].dispId, expected[i].dispId);
        // On a mismatch the message shows type, integer, text and the null flag, so a null string
        // and an empty string can be told apart.
        EXPECT_TRUE(calls[i].value == expected[i].value)
            << "type " << int(calls[i].value.type()) << " int " << calls[i].value.intValue() << " text '"
            << calls[i].value.stringValue().toStdString() << "' null " << calls[i].value.isNullString();
    }
}

// Every test gets a fixed clock of 2022-12-31 09:30:15, which is where the name 221231093015 in
// the expected paths comes from (two digits each of year, month, day, hour, minute, second).
class BackupClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected month folders (12-Dec) and size texts (2.00MB) are literal English, so the
        // default locale is fixed before the client formats any of them.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        registerComponent(QStringLiteral(SCRIPT_CONTROL_LIBRARY));
        // scriptState is resolved from the same library that was just registered, so the state
        // read here is the one the created controls record into.
        auto fn =
            reinterpret_cast<ScriptStateFn>(QLibrary(QStringLiteral(SCRIPT_CONTROL_LIBRARY)).resolve("scriptState"));
        ASSERT_NE(fn, nullptr);
        state = fn();
        // The state lives in the library and so outlives a single test; it is reset so that counts
        // such as created, destroyed and modalResultReads start from this test's calls.
        state->reset();
        setClockForTesting([] { return moment(2022, 12, 31, 9, 30, 15); });
        // The database sits in data/, and backup folders are made beside it, so expected names are
        // data + "Backups/...".
        data = dir.path() + QStringLiteral("/data/");
        QDir().mkpath(data);
        // Only a path: the file is not created here, and tests that need the file write it
        // themselves.
        local = data + QStringLiteral("shop.fdb");
    }
    void TearDown() override
    {
        // Clock and responder go back to the real ones so a later test never inherits this test's
        // answers.
        setClockForTesting({});
        setDialogResponderForTesting({});
        // No window may be left behind.
        for (QWidget *w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
    }

    // A standard backup from the server path to the local copy; with the ninth argument true the
    // AutoStart write (the last, 236) is 1, as AutoStartZeroWithoutAutoMode shows with false.
    bool proceedCall(TBackup &b, QString &name)
    {
        return b.Backup(bcOxbury, bmStandard, QStringLiteral("srv:/data/shop.fdb"), local, name, false, 0,
                        dateTimeZero(), true, 0, QString());
    }

    TempRegistry registry;
    QTemporaryDir dir;
    QString data;
    QString local;
    ScriptState *state = nullptr;
};

// The expected list pins both order and value form: 234 is written twice, first as a null string
// and later as the made name, and flags go as integers.
TEST_F(BackupClient, ProceedCallWritesTheSequenceInItsValueForms)
{
    TBackup b(true);
    QString name;
    ASSERT_TRUE(proceedCall(b, name));
    // From the fixed clock: year 2022, month folder 12-Dec, name 221231093015.
    const QString daily = data + QStringLiteral("Backups/Daily/2022/12-Dec/221231093015");
    expectPuts(state->puts(kBackup),
               {
                   {230, Variant::fromInt(0)},
                   {231, Variant::fromInt(0)},
                   {232, Variant::fromString(QStringLiteral("srv:/data/shop.fdb"))},
                   {233, Variant::fromString(local)},
                   {234, Variant::nullString()},
                   {237, Variant::fromInt(0)},
                   {238, Variant::nullString()},
                   {234, Variant::fromString(daily)},
                   {235, Variant::fromInt(0)},
                   {236, Variant::fromInt(1)},
               });
    // The month folder is made as a side effect of naming the backup.
    EXPECT_TRUE(QFileInfo(data + QStringLiteral("Backups/Daily/2022/12-Dec")).isDir());
    EXPECT_EQ(name, daily);   // the control's BackupFileName after success
    // Exactly one control is made and destroyed, bb is cleared afterwards, and the host form is
    // hidden again.
    EXPECT_EQ(state->created, QStringList{kBackup});
    EXPECT_EQ(state->destroyed, 1);
    EXPECT_EQ(b.bb, nullptr);
    EXPECT_FALSE(b.f->isVisible());
}

// The sixth argument true goes as 1 in the eighth write, -7 becomes the folder name DBVer-7, and
// AutoStart is 1 although the ninth argument is false, because the mode is bmSqlUpdate.
TEST_F(BackupClient, FlagsGoAsOneAndZeroAndSqlUpdateForcesAutoStart)
{
    TBackup b(true);
    QString name;
    ASSERT_TRUE(
        b.Backup(bcOxbury, bmSqlUpdate, local, local, name, true, -7, dateTimeZero(), false, 3, QStringLiteral("cmd")));
    const auto puts = state->puts(kBackup);
    ASSERT_EQ(puts.size(), 10);
    EXPECT_TRUE(puts[5].value == Variant::fromInt(3));
    EXPECT_TRUE(puts[6].value == Variant::fromString(QStringLiteral("cmd")));
    EXPECT_TRUE(puts[7].value == Variant::fromString(data + QStringLiteral("Backups/SQLUpdates/DBVer-7")));
    EXPECT_TRUE(puts[8].value == Variant::fromInt(1));   // AllowClearLiveSales: 1, not -1
    EXPECT_EQ(puts[9].dispId, 236);
    EXPECT_TRUE(puts[9].value == Variant::fromInt(1));
}

// A standard backup with the ninth argument false writes AutoStart 0, the counterpart of the
// forced 1 above.
TEST_F(BackupClient, AutoStartZeroWithoutAutoMode)
{
    TBackup b(true);
    QString name;
    ASSERT_TRUE(b.Backup(bcOxbury, bmStandard, local, local, name, false, 0, dateTimeZero(), false, 0, QString()));
    EXPECT_TRUE(state->puts(kBackup).last().value == Variant::fromInt(0));
}

// One row of the naming table for backupFileNameFor, read with the fixture's clock.
struct NamingCase {
    const char *label;
    TBackupClient client;
    TBackupMode mode;
    const char *given;      // "" = empty
    const char *expected;   // relative to the database's folder; "=" = the given name
    const char *folder;     // folder that must exist afterwards ("" = none created)
    // The case reads as its label in test listings.
    friend void PrintTo(const NamingCase &c, std::ostream *os) { *os << c.label; }
};

class BackupNaming : public BackupClient, public ::testing::WithParamInterface<NamingCase> {};

TEST_P(BackupNaming, NameAndFolders)
{
    const NamingCase &c = GetParam();
    // A given name is built under dir/given/, outside data, so the last check can see that no
    // folder of a given name is ever created.
    const QString given = QString::fromLatin1(c.given).isEmpty()
        ? QString()
        : dir.path() + QStringLiteral("/given/") + QLatin1String(c.given);
    // The moment 23:00:00 is passed, yet daily names come out as 093015: they are taken from the
    // clock, not from this argument.
    const QString name = backupFileNameFor(c.client, c.mode, local, given, 42, moment(2022, 12, 31, 23, 0, 0));
    const QString expected = QLatin1String(c.expected) == QLatin1String("=") ? given : data + QLatin1String(c.expected);
    EXPECT_EQ(name, expected);
    // An empty folder field means no Backups folder at all may appear beside the database.
    if (*c.folder)
        EXPECT_TRUE(QFileInfo(data + QLatin1String(c.folder)).isDir());
    else
        EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("Backups")));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/given")));
}

// With bcPellam the given name and the mode are ignored and every case is a daily backup; bcOxbury
// keeps a given name and then creates no folder.
INSTANTIATE_TEST_SUITE_P(
    Table, BackupNaming,
    ::testing::Values(
        NamingCase{"Daily", bcOxbury, bmStandard, "", "Backups/Daily/2022/12-Dec/221231093015",
                   "Backups/Daily/2022/12-Dec"},
        NamingCase{"Request", bcOxbury, bmRequest, "", "Backups/Daily/2022/12-Dec/221231093015",
                   "Backups/Daily/2022/12-Dec"},
        NamingCase{"Automatic", bcOxbury, bmAutomatic, "", "Backups/Daily/2022/12-Dec/221231093015",
                   "Backups/Daily/2022/12-Dec"},
        NamingCase{"GivenNameKept", bcOxbury, bmMonthEnd, "mine", "=", ""},
        NamingCase{"SqlUpdate", bcOxbury, bmSqlUpdate, "", "Backups/SQLUpdates/DBVer42", "Backups/SQLUpdates"},
        NamingCase{"MonthEndFromItsDate", bcOxbury, bmMonthEnd, "", "Backups/MonthEnd/2022-12", "Backups/MonthEnd"},
        NamingCase{"PellamIgnoresName", bcPellam, bmSqlUpdate, "mine", "Backups/Daily/2022/12-Dec/221231093015",
                   "Backups/Daily/2022/12-Dec"},
        NamingCase{"PellamMonthEndIsDaily", bcPellam, bmMonthEnd, "", "Backups/Daily/2022/12-Dec/221231093015",
                   "Backups/Daily/2022/12-Dec"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(BackupClient, NowIsReadForTheFolderAndAgainForTheName)
{
    // The folder takes the moment before midnight, the name the one after.
    int reads = 0;
    // The first read of the clock gives 23:59:59 on the last day of 2022 and every later read
    // midnight of the new year, so the two parts of the name show which read each came from.
    setClockForTesting(
        [&reads] { return ++reads == 1 ? moment(2022, 12, 31, 23, 59, 59) : moment(2023, 1, 1, 0, 0, 0); });
    // Folder 2022/12-Dec from the first read, name 230101000000 from the second.
    EXPECT_EQ(backupFileNameFor(bcOxbury, bmStandard, local, QString(), 0, dateTimeZero()),
              data + QStringLiteral("Backups/Daily/2022/12-Dec/230101000000"));
    // Exactly two reads: one more or one fewer would mean folder and name were taken differently.
    EXPECT_EQ(reads, 2);
}

// The folders the name is made in hold backups of the database: they are no more readable than
// the database file (0750 beside a database its group may read, 0700 beside one only its owner
// may read), never readable by every user as a folder made with the default mode would be.
TEST_F(BackupClient, TheFoldersOfTheNameAreNoMoreReadableThanTheDatabase)
{
    // Database mode and the folder mode it must lead to: each read bit of owner and group also
    // gets its execute bit, e.g. 0640 gives 0750 and 0660 gives 0770.
    struct Case {
        mode_t database;
        mode_t folders;
    };
    // The database file must exist for its mode to be set and read.
    QFile database(local);
    ASSERT_TRUE(database.open(QIODevice::WriteOnly));
    database.close();
    for (const Case c : {Case{0640, 0750}, Case{0600, 0700}, Case{0660, 0770}}) {
        SCOPED_TRACE(c.database);
        // Backups is removed at the start of each case, because folders left by the previous case
        // would keep that case's mode.
        QDir(data + QStringLiteral("Backups")).removeRecursively();
        ASSERT_EQ(::chmod(QFile::encodeName(local).constData(), c.database), 0);
        // Each mode makes a different chain of folders (Daily, SQLUpdates, MonthEnd), and every
        // chain is checked.
        for (const TBackupMode mode : {bmStandard, bmSqlUpdate, bmMonthEnd}) {
            const QString name = backupFileNameFor(bcOxbury, mode, local, QString(), 1, moment(2022, 12, 31, 0, 0, 0));
            // Walks up from the name's folder to data/Backups itself, e.g. 12-Dec, 2022, Daily,
            // Backups, checking each level.
            for (QString folder = QFileInfo(name).absolutePath(); folder.startsWith(data + QStringLiteral("Backups"));
                 folder = QFileInfo(folder).absolutePath()) {
                struct stat st {};
                ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0) << folder.toStdString();
                // The mask keeps the permission bits, including setuid, setgid and sticky, and
                // drops the file type bits.
                EXPECT_EQ(st.st_mode & 07777, c.folders) << folder.toStdString();
            }
        }
    }
}

TEST_F(BackupClient, PathWithoutFolderIsRelativeToTheCurrentFolder)
{
    // The current folder is switched to the temporary one so the relative database path resolves
    // inside it.
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const QString name =
        backupFileNameFor(bcOxbury, bmStandard, QStringLiteral("shop.fdb"), QString(), 0, dateTimeZero());
    // Read before the current folder is restored, because the relative folder only resolves inside
    // the temporary folder.
    const bool made = QFileInfo(dir.path() + QStringLiteral("/Backups/Daily/2022/12-Dec")).isDir();
    QDir::setCurrent(old);
    // A database path without a folder gives a name that is relative as well.
    EXPECT_EQ(name, QStringLiteral("Backups/Daily/2022/12-Dec/221231093015"));
    EXPECT_TRUE(made);
}

// One row of the result table: the control's final ModalResult and which operation runs.
struct ResultCase {
    const char *label;
    qint32 modalResult;
    bool restore;
    bool expected;
    const char *nameAfter;   // "answer" = the control's BackupFileName, "" = empty
    // The case reads as its label in test listings.
    friend void PrintTo(const ResultCase &c, std::ostream *os) { *os << c.label; }
};

class BackupResults : public BackupClient, public ::testing::WithParamInterface<ResultCase> {};

// The control answers 0 to three polls and then the case's result, which is read twice: 3 + 2
// reads.
TEST_P(BackupResults, ResultAndReturnedName)
{
    const ResultCase &c = GetParam();
    state->modalResult = c.modalResult;
    state->zeroPolls = 3;
    state->answerFileName = QStringLiteral("/answered/name.fbk");
    TBackup b(true);
    // The name starts as a given value so the test can see whether it is replaced, cleared or
    // left.
    QString name = QStringLiteral("/given/name");
    const bool ok = c.restore ? b.Restore(bcOxbury, local, name, true) : proceedCall(b, name);
    EXPECT_EQ(ok, c.expected);
    // A successful backup or restore returns the control's BackupFileName; a failed backup returns
    // an empty name.
    EXPECT_EQ(name, QLatin1String(c.nameAfter) == QLatin1String("answer") ? state->answerFileName : QString());
    EXPECT_EQ(state->modalResultReads, 3 + 2);   // three polls answered 0, then two reads
    EXPECT_EQ(b.bb, nullptr);
    EXPECT_EQ(b.br, nullptr);
}

// Only 1 is success: 2 and 7 both fail, and a failed restore still hands back the control's name.
INSTANTIATE_TEST_SUITE_P(Table, BackupResults,
                         ::testing::Values(ResultCase{"BackupSuccess", 1, false, true, "answer"},
                                           ResultCase{"BackupFailure", 2, false, false, ""},
                                           ResultCase{"BackupOtherValue", 7, false, false, ""},
                                           ResultCase{"RestoreSuccess", 1, true, true, "answer"},
                                           ResultCase{"RestoreFailureKeepsName", 2, true, false, "answer"}),
                         [](const auto &info) { return std::string(info.param.label); });

// The two calls differ in client and last argument: with true the name is written as a fourth
// value; with false it is not, and FormShow is invoked on the restore control instead.
TEST_F(BackupClient, RestoreWritesInOrderAndCallsFormShowWhenNotAutomatic)
{
    TBackup b(true);
    QString name = QStringLiteral("/x/y.fbk");
    ASSERT_TRUE(b.Restore(bcPellam, local, name, true));
    expectPuts(state->puts(kRestore),
               {{233, Variant::fromInt(1)},
                {231, Variant::fromString(local)},
                {230, Variant::fromInt(1)},
                {234, Variant::fromString(QStringLiteral("/x/y.fbk"))}});
    // Reset between the calls so the second record holds only the second restore's writes.
    state->reset();
    ASSERT_TRUE(b.Restore(bcOxbury, local, name, false));
    expectPuts(state->puts(kRestore),
               {{233, Variant::fromInt(0)}, {231, Variant::fromString(local)}, {230, Variant::fromInt(0)}});
    bool formShow = false;
    for (const auto &c : state->calls)
        formShow |= c.kind == ScriptCall::Invoke && c.dispId == Vaultline_TLB::DISPID_Restore_FormShow;
    EXPECT_TRUE(formShow);
}

// A result that is non-zero from the start ends the wait at the first poll: one read for the
// answer and one more to confirm it.
TEST_F(BackupClient, ControlDoneAtTheFirstTickEndsAtThatTick)
{
    state->modalResult = 2;
    TBackup b(true);
    QString name;
    EXPECT_FALSE(proceedCall(b, name));
    // One poll: the answer and its second read.
    EXPECT_EQ(state->modalResultReads, 2);
}

// A failed backup reads ErrorText once; the scripted control has no such member, so the reason
// stays empty instead of failing the call.
TEST_F(BackupClient, AFailedBackupAsksForTheReasonAndAComponentWithoutOneGivesNone)
{
    state->modalResult = 2;
    TBackup b(true);
    QString name;
    EXPECT_FALSE(proceedCall(b, name));
    // The scripted control has no ErrorText: asked once, "Member not found", no reason.
    int asked = 0;
    for (const auto &c : state->calls)
        asked += c.kind == ScriptCall::Get && c.dispId == Vaultline_TLB::DISPID_Backup_ErrorText;
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(b.lastBackupError().isEmpty());

    // A backup that succeeds does not ask.
    state->reset();
    state->modalResult = 1;
    EXPECT_TRUE(proceedCall(b, name));
    for (const auto &c : state->calls)
        EXPECT_FALSE(c.kind == ScriptCall::Get && c.dispId == Vaultline_TLB::DISPID_Backup_ErrorText);
}

// How the wait ends: only a non-zero ModalResult, set from its second read, ends it; the keys
// and the close button that end an ordinary dialog do not; an error of the poll passes out.
struct PollCase {
    const char *label;
    QList<qint32> answers;   // ModalResult reads, in order; afterwards 1
    int failingRead;         // 0 = none
    bool escapeAndClose;     // Escape and a close request while the control still works
    const char *outcome;     // "true", "false" or "error"
    // The total number of ModalResult reads the wait must make before it ends.
    int reads;
    friend void PrintTo(const PollCase &c, std::ostream *os) { *os << c.label; }
};

class BackupClientPoll : public BackupClient, public ::testing::WithParamInterface<PollCase> {};

// Each poll reads ModalResult once; a non-zero answer is read again and that second value decides,
// 0 meaning poll on.
TEST_P(BackupClientPoll, EndOfTheWait)
{
    const PollCase &c = GetParam();
    // Reads past the end of the script answer 1.
    state->modalResultScript = c.answers;
    state->failModalResultRead = c.failingRead;
    TBackup b(true);
    bool stillShown = false;
    if (c.escapeAndClose) {
        // Both timers are parented to the host form, so they go with it; Escape and a close
        // request come at 150 ms, and visibility is sampled at 250 ms.
        QTimer::singleShot(150, b.f, [&b] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(b.f, &press);
            b.f->close();
        });
        QTimer::singleShot(250, b.f, [&b, &stillShown] { stillShown = b.f->isVisible(); });
    }
    QString name;
    // Maps the three ways the call can end to one string, so the table can name the expected one;
    // an error must carry the scripted message.
    const QString outcome = [&] {
        try {
            return QString::fromLatin1(proceedCall(b, name) ? "true" : "false");
        } catch (const EOleException &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Scripted failure"));
            return QStringLiteral("error");
        }
    }();
    EXPECT_EQ(outcome, QLatin1String(c.outcome));
    EXPECT_EQ(state->modalResultReads, c.reads);
    if (c.escapeAndClose) {
        EXPECT_TRUE(stillShown);
    }
    // In every outcome, the error included, the form is hidden, bb is cleared and the control is
    // destroyed exactly once.
    EXPECT_FALSE(b.f->isVisible());
    EXPECT_EQ(b.bb, nullptr);
    EXPECT_EQ(state->destroyed, 1);
}

// Traces: {0,2,0,2,2} reads 0, then 2 confirmed as 0, then 2 confirmed as 2, giving false after
// five reads; {0,0,0,0,0} then 1 twice gives true after seven; a failing third read after {0,1}
// throws after three.
INSTANTIATE_TEST_SUITE_P(
    Table, BackupClientPoll,
    ::testing::Values(PollCase{"ZeroOnTheSecondReadPollsOn", {0, 2, 0, 2, 2}, 0, false, "false", 5},
                      PollCase{"NegativeResultEnds", {0, -1, -1}, 0, false, "false", 3},
                      PollCase{"EscapeAndCloseDoNotEndIt", {0, 0, 0, 0, 0}, 0, true, "true", 7},
                      PollCase{"FailingFirstReadPassesOut", {}, 1, false, "error", 1},
                      PollCase{"FailingSecondReadPassesOut", {0, 1}, 3, false, "error", 3}),
    [](const auto &info) { return std::string(info.param.label); });

// Every read other than 234 is the poll's ModalResult read, and its dispatch id follows the
// control's class: 229 for the backup control, 232 for the manager.
TEST_F(BackupClient, PollReadsModalResultByTheControlsDispatchId)
{
    TBackup b(true);
    QString name;
    proceedCall(b, name);
    b.Manager(bcPellam, QStringLiteral("srv:/data/shop.fdb"), local);
    for (const auto &c : state->calls) {
        if (c.kind == ScriptCall::Get && c.dispId != 234) {
            EXPECT_EQ(c.dispId, c.clsid == kBackup ? 229 : 232) << c.clsid.toStdString();
        }
    }
    // The manager is given its settings as three writes, the client as 1 for bcPellam.
    expectPuts(state->puts(kManager),
               {{229, Variant::fromInt(1)},
                {231, Variant::fromString(QStringLiteral("srv:/data/shop.fdb"))},
                {230, Variant::fromString(local)}});
}

// Before any operation the host form has its own size and a stopped 100 ms timer; after a backup
// it has the scripted control's size and the timer is stopped again.
TEST_F(BackupClient, HostWindowTakesTheControlsSizeAndIsBorderless)
{
    TBackup b(true);
    EXPECT_EQ(b.f->objectName(), QStringLiteral("BackupForm"));
    EXPECT_EQ(b.f->windowTitle(), QStringLiteral("BackupForm"));
    EXPECT_EQ(b.f->size(), QSize(410, 251));
    EXPECT_TRUE(b.f->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(b.f->Timer1->isActive());
    EXPECT_EQ(b.f->Timer1->interval(), 100);
    QString name;
    proceedCall(b, name);
    EXPECT_EQ(b.f->size(), QSize(300, 120));   // the scripted control's natural size
    EXPECT_FALSE(b.f->Timer1->isActive());
}

// With bmSendFiles the given path is sent as it is: only the transfer control is made, no backup.
TEST_F(BackupClient, SendFilesSendsTheGivenPathWithoutBackup)
{
    QList<DialogRequest> dialogs;
    TBackup b(true);
    bool hostedDuringMessage = false;
    setDialogResponderForTesting([&](const DialogRequest &r) {
        dialogs << r;
        // Records whether the transfer control is still hosted when the message is shown.
        hostedDuringMessage = b.bt != nullptr;
        return 100;
    });
    ASSERT_TRUE(b.SendDataForReview(bcPellam, bmSendFiles, QStringLiteral("r"), local, QStringLiteral("host"),
                                    QStringLiteral("u"), QStringLiteral("p")));
    EXPECT_EQ(state->created, QStringList{kTransfer});
    expectPuts(state->puts(kTransfer),
               {{229, Variant::fromInt(1)},
                {237, Variant::fromInt(6)},
                {238, Variant::fromString(QStringLiteral("r"))},
                {230, Variant::fromString(local)},
                {233, Variant::nullString()},
                {234, Variant::fromString(QStringLiteral("host"))},
                {235, Variant::fromString(QStringLiteral("u"))},
                {236, Variant::fromString(QStringLiteral("p"))},
                {239, Variant::fromInt(1)}});
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0].text, QStringLiteral("Data successfully transferred for review."));
    EXPECT_EQ(dialogs[0].iconKind, int(mkInformation));
    EXPECT_TRUE(hostedDuringMessage);   // told while the control is still in the window
    // bt is cleared only after the message.
    EXPECT_EQ(b.bt, nullptr);
}

// A transfer whose ModalResult is 2 ends in one error message and returns false.
TEST_F(BackupClient, SendWithFailingTransferShowsTheError)
{
    QList<DialogRequest> dialogs;
    setDialogResponderForTesting([&](const DialogRequest &r) {
        dialogs << r;
        return 100;
    });
    state->modalResult = 2;
    TBackup b(true);
    EXPECT_FALSE(b.SendDataForReview(bcOxbury, bmSendFiles, local, local, QString(), QString(), QString()));
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0].text, QStringLiteral("Data could NOT be transferred for review."));
    EXPECT_EQ(dialogs[0].iconKind, int(mkError));
}

// Any other mode backs up first; when that fails nothing is sent, no transfer control is made and
// no message appears.
TEST_F(BackupClient, SendAfterFailingBackupStopsSilently)
{
    int dialogs = 0;
    setDialogResponderForTesting([&](const DialogRequest &) {
        ++dialogs;
        return 100;
    });
    state->modalResult = 2;
    TBackup b(true);
    EXPECT_FALSE(b.SendDataForReview(bcPellam, bmStandard, local, local, QStringLiteral("h"), QString(), QString()));
    EXPECT_EQ(state->created, QStringList{kBackup});
    EXPECT_EQ(dialogs, 0);
    // The backup it made: bcOxbury whatever the client, bmRequest, AutoStart 1.
    const auto puts = state->puts(kBackup);
    // The backup made for sending writes bcOxbury as 0 whatever the client, bmRequest as 3 and
    // AutoStart 1.
    ASSERT_EQ(puts.size(), 10);
    EXPECT_TRUE(puts[0].value == Variant::fromInt(0));
    EXPECT_TRUE(puts[1].value == Variant::fromInt(3));
    EXPECT_TRUE(puts[9].value == Variant::fromInt(1));
}

// A responder answering 101 picks the second caption, No, so the only effect is the question: no
// control is made and no call is recorded.
TEST_F(BackupClient, SweepAnsweredNoDoesNothing)
{
    QList<DialogRequest> dialogs;
    setDialogResponderForTesting([&](const DialogRequest &r) {
        dialogs << r;
        return 101;
    });   // the second caption: No
    TBackup b(true);
    EXPECT_FALSE(b.Sweep(bcOxbury, local, local, false));
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0].text,
              QStringLiteral("Are you sure to start the database compression?\r\n"
                             "Depending on the database and machine speed this might take a while."));
    EXPECT_TRUE(state->created.isEmpty());
    EXPECT_TRUE(state->calls.isEmpty());
}

// A failing backup stops the sweep before any restore control is made, with one warning pointing
// to the log.
TEST_F(BackupClient, SweepWithFailingBackupWarnsAndSkipsTheRestore)
{
    QList<DialogRequest> dialogs;
    setDialogResponderForTesting([&](const DialogRequest &r) {
        dialogs << r;
        return 100;
    });
    state->modalResult = 2;
    TBackup b(true);
    EXPECT_FALSE(b.Sweep(bcOxbury, local, local, true));
    EXPECT_EQ(state->created, QStringList{kBackup});
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0].iconKind, int(mkWarning));
    EXPECT_EQ(dialogs[0].text,
              QStringLiteral("Unfortunately the database compression was NOT successful.\r\n"
                             "Check the Vaultline.log for more information."));
}

// A full sweep: the question, a backup to a temporary name, a restore from the name the backup
// answered, then a report of sizes.
TEST_F(BackupClient, SweepReportsSizesAndDeletesTheTemporaryBackup)
{
    QFile db(local);
    ASSERT_TRUE(db.open(QIODevice::WriteOnly));
    // 2 * 1048576 bytes is shown as 2.00MB, so MB here means 1048576 bytes; the scripted restore
    // leaves the file as it was, hence the same new size and a rate of 0.00%.
    db.write(QByteArray(2 * 1048576, 'x'));
    db.close();
    const QString answered = dir.path() + QStringLiteral("/sweep.fbk");
    QFile fbk(answered);
    ASSERT_TRUE(fbk.open(QIODevice::WriteOnly));
    fbk.write("backup");
    fbk.close();
    // The backup answers with this file's name, and the restore must use it.
    state->answerFileName = answered;
    QList<DialogRequest> dialogs;
    setDialogResponderForTesting([&](const DialogRequest &r) {
        dialogs << r;
        return 100;
    });
    TBackup b(true);
    ASSERT_TRUE(b.Sweep(bcOxbury, local, local, false));
    EXPECT_EQ(state->created, (QStringList{kBackup, kRestore}));
    // The backup got a temporary name; the restore the name the backup answered.
    const auto backupPuts = state->puts(kBackup);
    EXPECT_TRUE(backupPuts[7].value.stringValue().endsWith(QStringLiteral(".tmp")));
    EXPECT_TRUE(state->puts(kRestore).last().value == Variant::fromString(answered));
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_EQ(
        dialogs[1].text,
        QStringLiteral(
            "Database compression successful.\r\n\r\nOld size: 2.00MB\r\nNew size: 2.00MB\r\nCompression Rate: 0.00%"));
    // The backup file is removed once the restore is done.
    EXPECT_FALSE(QFileInfo::exists(answered));
}

TEST_F(BackupClient, SweepOfAMissingDatabaseReportsNoRate)
{
    // Nothing to compare with: the rate is 0, not a division by zero.
    state->answerFileName = dir.path() + QStringLiteral("/sweep.fbk");
    QList<DialogRequest> dialogs;
    setDialogResponderForTesting([&](const DialogRequest &r) {
        dialogs << r;
        return 100;
    });
    TBackup b(true);
    // With no database file both sizes read as 0.00MB and the rate stays at 0.00%.
    ASSERT_TRUE(b.Sweep(bcOxbury, local, local, false));
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_EQ(
        dialogs[1].text,
        QStringLiteral(
            "Database compression successful.\r\n\r\nOld size: 0.00MB\r\nNew size: 0.00MB\r\nCompression Rate: 0.00%"));
}

TEST_F(BackupClient, UnregisteredClassPassesTheErrorAndLeavesNoControl)
{
    // With this empty TempRegistry in place, creating the control fails as an unregistered class.
    TempRegistry empty;
    TBackup b(true);
    QString name = QStringLiteral("keep");
    // The creation error passes out of Backup as an EOleException with the class-not-registered
    // HRESULT; no control is left in bb and the name is untouched.
    try {
        proceedCall(b, name);
        FAIL() << "no error";
    } catch (const EOleException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Class not registered"));
        EXPECT_EQ(e.hresult(), 0x80040154u);
    }
    EXPECT_EQ(b.bb, nullptr);
    EXPECT_EQ(name, QStringLiteral("keep"));
}

// Unlike Backup, Manager shows a creation error as an error dialog instead of passing it out.
TEST_F(BackupClient, ManagerShowsCreationErrors)
{
    TempRegistry empty;
    QList<DialogRequest> dialogs;
    setDialogResponderForTesting([&](const DialogRequest &r) {
        dialogs << r;
        return 100;
    });
    TBackup b(true);
    b.Manager(bcOxbury, local, local);
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0].text, QStringLiteral("Class not registered"));
    EXPECT_EQ(dialogs[0].iconKind, int(mkError));
}

TEST_F(BackupClient, FailingPutPassesOutAndTheNextOperationStartsClean)
{
    // The write to 233 fails; the error passes out, and the control is still destroyed and bb
    // cleared.
    state->failPutDispId = 233;
    TBackup b(true);
    QString name;
    EXPECT_THROW(proceedCall(b, name), EOleException);
    EXPECT_EQ(b.bb, nullptr);
    EXPECT_EQ(state->destroyed, 1);
    // The restore that follows is polled by its own control, not by a left-over backup control.
    state->failPutDispId = -1;
    state->modalResultReads = 0;
    EXPECT_TRUE(b.Restore(bcOxbury, local, name, true));
    for (const auto &c : state->calls) {
        // Every 232 read must come from the restore control, never from a backup control left
        // behind.
        if (c.kind == ScriptCall::Get && c.dispId == 232) {
            EXPECT_EQ(c.clsid, kRestore);
        }
    }
}

// Each TBackup adds one COM initialization and its destruction removes it, so two objects in a
// scope raise the count by two and leave it as it was.
TEST_F(BackupClient, ComMembershipIsCountedPerObject)
{
    const int before = com::coInitializeCount();
    {
        TBackup a(true);
        TBackup b(true);
        EXPECT_EQ(com::coInitializeCount(), before + 2);
    }
    EXPECT_EQ(com::coInitializeCount(), before);
}

}   // namespace
