// The change at the moment it takes effect: plimsoll-apply --at checks every shop at once and runs
// at the moment, not before it, through a clock set back and forward; it refuses to start later
// than --not-after, or at all when a shop cannot run then; a signal while it waits ends it with
// nothing done. A selection may name its own target and gate (a recipe); plimsoll-undo --at
// undoes several shops' runs at a moment.
#include "ApplyAt.h"
#include "ApplyFixture.h"

#include "ApplyReport.h"
#include "TestClock.h"
#include "WallClock.h"

#include <QElapsedTimer>
#include <QThread>
#include <csignal>

namespace {

using namespace applytest;

// Whole seconds, as a moment is written on a command line.
QDateTime wholeSecondsFromNow(int seconds)
{
    // Truncates to whole seconds because a moment on the command line has none finer. For example,
    // at 12:00:00.750 a call with 8 gives 12:00:08, only 7.25 s ahead.
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + seconds);
}

QString argument(const QDateTime &moment)
{
    // Converting to a fixed offset equal to the local one keeps the same instant. It makes
    // Qt::ISODate append that offset (e.g. "+01:00"), so the program reads the exact moment
    // whatever zone it assumes.
    return moment.toOffsetFromUtc(moment.offsetFromUtc()).toString(Qt::ISODate);
}

// Runs plimsoll-apply and plimsoll-undo against test shops with a selection of NEWSPAPERS. The
// waiting helpers share err, so startWaiting must come before finish on the same process.
class ApplyAt : public ApplyProgram {
protected:
    ApplyAt()
    {
        // Every test in this fixture changes this one node unless it writes a selection of its own
        // from a copy.
        selection.nodes = {NodeRef::byName(QStringLiteral("NEWSPAPERS"))};
        selectionFile = writeSelection(QStringLiteral("news.json"), selection);
        // plimsoll-undo beside plimsoll-apply: its logs and audit files go there as well.
        undoProgram = beside(QStringLiteral(PLIMSOLL_UNDO));
    }

    // Prefixes the fixture's selection file, so a test only names the options and shops it varies.
    QStringList args(const QStringList &more) const
    {
        return QStringList{QStringLiteral("--selection"), selectionFile} + more;
    }

    // Starts a program that is to wait, and waits until it says so (its plan is done).
    void startWaiting(QProcess &p, const QString &program, const QStringList &arguments)
    {
        // The program runs in the fixture's folder, so the audit files it writes end up under
        // folder/logs, where the tests read them.
        p.setWorkingDirectory(folder.path());
        p.start(program, arguments);
        ASSERT_TRUE(p.waitForStarted(10000));
        QElapsedTimer clock;
        clock.start();
        // Polls standard error in 200 ms steps until the program reports "; waiting", 60 s pass or
        // it exits. Text is appended to err rather than replaced, so finish still sees what was
        // already read.
        while (!err.contains(QStringLiteral("; waiting")) && clock.elapsed() < 60000
               && p.state() == QProcess::Running) {
            p.waitForReadyRead(200);
            err += QString::fromLocal8Bit(p.readAllStandardError());
        }
        // Reaching this without "; waiting" means the program ended or stalled while planning;
        // both streams are printed to show why.
        ASSERT_TRUE(err.contains(QStringLiteral("; waiting")))
            << err.toStdString() << QString::fromLocal8Bit(p.readAllStandardOutput()).toStdString();
    }

    ProgramRun finish(QProcess &p)
    {
        // Hands finishProgram the standard error already read while waiting, then clears err. The
        // order matters: clearing first would lose the planning messages from r.err.
        const ProgramRun r = finishProgram(p, 180000, err);
        err.clear();
        return r;
    }

    // Runs plimsoll-undo to completion in the same folder as plimsoll-apply, so it finds the same
    // logs.
    ProgramRun undo(const QStringList &arguments) { return runProgram(undoProgram, arguments, folder.path()); }

    SavedSelection selection;
    QString selectionFile;
    QString undoProgram;
    QString err;   // standard error read while a program waits
};

TEST_F(ApplyAt, ARunAFewSecondsAheadChangesNothingBeforeItAndEverythingAfter)
{
    const TestShop a = makeTestShop(false, 150, 8, 301);
    const TestShop b = makeTestShop(true, 150, 8, 302);
    const auto beforeA = codes(a.database());
    const auto beforeB = codes(b.database());
    const QString report = folder.filePath(QStringLiteral("night.csv"));
    // Eight seconds leave the plan time to finish before the moment. Because of truncation this
    // can be as little as seven, and the assertion below stops the test if planning took longer.
    const QDateTime at = wholeSecondsFromNow(8);

    QProcess p;
    startWaiting(
        p, program,
        args({QStringLiteral("--at"), argument(at), QStringLiteral("--report"), report, a.database(), b.database()}));
    // Planned and waiting: nothing changed, no backup, no audit file, no report yet.
    ASSERT_LT(QDateTime::currentDateTime(), at) << "the plan took longer than the time ahead";
    EXPECT_EQ(codes(a.database()), beforeA);
    EXPECT_EQ(codes(b.database()), beforeB);
    EXPECT_TRUE(filesBelow(a.folder(), QStringLiteral("*.fbk")).isEmpty());
    EXPECT_TRUE(auditFiles().isEmpty());
    EXPECT_FALSE(QFile::exists(report));

    const ProgramRun r = finish(p);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    // The plan named each shop's target at the moment.
    EXPECT_EQ(r.lines().filter(QStringLiteral(": dry-run: would change ")).size(), 2) << r.out.toStdString();
    // Both shops' dry-run lines name code 5, the target reached through the fixture's selection,
    // together with the moment in the program's own format.
    EXPECT_EQ(r.lines().filter(QStringLiteral("target VAT code 5 at ") + momentText(at)).size(), 2);
    EXPECT_EQ(codes(a.database()), changed(a.database(), selection, beforeA));
    EXPECT_EQ(codes(b.database()), changed(b.database(), selection, beforeB));
    const auto rows = reportRows(report);
    // Each report row has 16 fields: field 1 is the outcome and field 10 is when the shop started,
    // with milliseconds. A start earlier than the whole-second moment means the program fired
    // early.
    for (const TestShop *s : {&a, &b}) {
        const QStringList row = rows.value(s->database());
        ASSERT_EQ(row.size(), 16) << s->database().toStdString();
        EXPECT_EQ(row[1], QStringLiteral("done"));
        const QDateTime started = QDateTime::fromString(row[10], Qt::ISODateWithMs);
        EXPECT_GE(started, at) << "a shop started before the moment: " << row[10].toStdString();
    }
}

TEST_F(ApplyAt, AClockSetBackAndForwardWhileWaitingNeitherFiresItEarlyNorLosesIt)
{
    const TestShop shop = makeTestShop(false, 150, 8, 311);
    const auto before = codes(shop.database());
    const QDateTime start = QDateTime::currentDateTime();
    // An hour ahead, so the real clock can never reach the moment during the test; only
    // TestWallClock's steps do.
    const QDateTime at = start.addSecs(3600);
    using S = TestWallClock::Step;
    // Set back a day, a timer that fires ten minutes early, set forward to a second before the
    // moment, then the moment.
    TestWallClock clock(start,
                        {S::tick(1000), S::set(start.addDays(-1)), S::due(at.addSecs(-600)), S::set(at.addSecs(-1)),
                         S::tick(999), S::due(at.addMSecs(1))},
                        true);
    // Called by the test clock at each sleep. Every wake before the last must still be before the
    // moment with the shop's codes untouched, whatever the clock was set to.
    clock.whileAsleep = [&](const QDateTime &now) {
        EXPECT_LT(now, at);
        EXPECT_EQ(codes(shop.database()), before) << "changed while waiting, at " << now.toString().toStdString();
    };
    ApplyRunOptions options;
    options.selection = selection;
    options.databases = {shop.database()};
    QStringList lines;
    QStringList notes;
    const ApplyAtSinks sinks{[&](const QString &l) { lines << l; }, [&](const QString &n) { notes << n; }, {}, {}};
    // Plans and waits only; no shop is changed here. The change is made by TApplyRun below, once
    // planAndWaitFor reports the moment due.
    const ApplyAtOutcome planned = planAndWaitFor(options, at, false, clock, -1, sinks);

    EXPECT_TRUE(planned.due);
    // Six sleeps match the six steps: the early timer and both clock settings each lead to another
    // sleep rather than to the run.
    EXPECT_EQ(clock.sleeps(), 6);
    // One note for each of the two set steps, the jump back a day and the jump to a second before
    // the moment.
    EXPECT_EQ(notes.filter(QStringLiteral("the clock was set: it is now ")).size(), 2)
        << notes.join(u'\n').toStdString();
    ASSERT_EQ(planned.plan.size(), 1);
    EXPECT_EQ(planned.plan[0].outcome, ShopOutcome::DryRun) << planned.plan[0].messages.join(u';').toStdString();
    EXPECT_EQ(codes(shop.database()), before);

    // The roll-out itself, at the moment.
    TApplyRun run(options, [&](const QString &l) { lines << l; });
    // The run uses the same options as the plan, with the clock left where the last step put it.
    const QList<ShopResult> results = run.run();
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].outcome, ShopOutcome::Done) << results[0].messages.join(u';').toStdString();
    EXPECT_GE(results[0].started, at.addSecs(-1));   // the program's clock stands where the test set it
    EXPECT_EQ(codes(shop.database()), changed(shop.database(), selection, before));
}

TEST_F(ApplyAt, WokenLaterThanNotAfterItStartsNoShop)
{
    const TestShop shop = makeTestShop(false, 150, 8, 321);
    const auto before = codes(shop.database());
    const QDateTime start = QDateTime::currentDateTime();
    const QDateTime at = start.addSecs(3600);
    using S = TestWallClock::Step;
    // Suspended before the moment, woken three hours after it.
    TestWallClock clock(start, {S::tick(1000), S::due(at.addSecs(3 * 3600))}, true);
    ApplyRunOptions options;
    options.selection = selection;
    options.databases = {shop.database()};
    // Ten minutes of grace after the moment, while the clock wakes three hours late. So at+3h is
    // past at+600 s and the shop is cancelled rather than run.
    options.notAfter = at.addSecs(600);
    const ApplyAtOutcome planned = planAndWaitFor(options, at, false, clock, -1, {});
    ASSERT_TRUE(planned.due);

    TApplyRun run(options, [](const QString &) {});
    const QList<ShopResult> results = run.run();
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].outcome, ShopOutcome::Cancelled);
    // The message names both the moment of waking and the limit, in lateText's wording, so the log
    // shows how late the run was.
    EXPECT_EQ(results[0].messages.join(u';'),
              QStringLiteral("not started: ") + lateText(at.addSecs(3 * 3600), at.addSecs(600)));
    // A cancelled shop makes the run end with 1, not 0.
    EXPECT_EQ(TApplyRun::exitCode(results), 1);
    EXPECT_EQ(codes(shop.database()), before);
    EXPECT_TRUE(filesBelow(shop.folder(), QStringLiteral("*.fbk")).isEmpty());
}

TEST_F(ApplyAt, StartedLaterThanNotAfterItRefusesAndSaysSo)
{
    const TestShop shop = makeTestShop(false, 150, 8, 331);
    const auto before = codes(shop.database());
    const QString report = folder.filePath(QStringLiteral("late.csv"));
    // A --not-after limit a minute in the past without --at: the run is refused at once, yet the
    // report is still written.
    const ProgramRun r = run(args({QStringLiteral("--not-after"), argument(wholeSecondsFromNow(-60)),
                                   QStringLiteral("--report"), report, shop.database()}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("later than --not-after"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("the run is refused, no shop is started"))) << r.err.toStdString();
    // The shop still gets a report row, marked cancelled, so a later --resume can find it.
    EXPECT_EQ(reportRows(report).value(shop.database()).value(1), QStringLiteral("cancelled"));
    EXPECT_EQ(codes(shop.database()), before);
    EXPECT_TRUE(auditFiles().isEmpty());
}

TEST_F(ApplyAt, AShopThatCannotRunThenRefusesTheWholeRunAtOnce)
{
    const TestShop shop = makeTestShop(false, 150, 8, 341);
    const auto before = codes(shop.database());
    const QString missing = folder.filePath(QStringLiteral("no-such-shop.fdb"));
    QElapsedTimer clock;
    clock.start();
    const ProgramRun r =
        run(args({QStringLiteral("--at"), argument(wholeSecondsFromNow(3600)), shop.database(), missing}), 120000);
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    // The run itself is given 120 s, so the elapsed time is checked here as well.
    EXPECT_LT(clock.elapsed(), 120000);
    EXPECT_EQ(r.lines().filter(shop.database() + QStringLiteral(": dry-run: ")).size(), 1) << r.out.toStdString();
    EXPECT_EQ(linesStartingWith(r, missing + QStringLiteral(": no-database: ")), 1) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("1 of 2 shops cannot run at "))
                && r.err.contains(QStringLiteral("nothing waits")))
        << r.err.toStdString();
    EXPECT_EQ(codes(shop.database()), before);
    EXPECT_TRUE(auditFiles().isEmpty());
}

TEST_F(ApplyAt, AReportThatCouldNotBeWrittenAtTheMomentIsRefusedNow)
{
    const TestShop shop = makeTestShop(false, 150, 8, 345);
    // The report's folder does not exist. This is found while planning, an hour before the moment,
    // not when the report would be written.
    const QString report = folder.filePath(QStringLiteral("no-such-folder/night.csv"));
    const ProgramRun r = run(args({QStringLiteral("--at"), argument(wholeSecondsFromNow(3600)),
                                   QStringLiteral("--report"), report, shop.database()}),
                             60000);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("plimsoll-apply: the report %1 cannot be written: the folder %2 does "
                                                "not exist")
                                     .arg(report, folder.filePath(QStringLiteral("no-such-folder")))))
        << r.err.toStdString();
    // Standard output stays empty because the report check comes before any shop's plan line.
    EXPECT_TRUE(r.out.isEmpty()) << "a shop was contacted: " << r.out.toStdString();
}

TEST_F(ApplyAt, ASignalWhileWaitingEndsItWithNothingDone)
{
    const TestShop shop = makeTestShop(false, 150, 8, 351);
    const auto before = codes(shop.database());
    QProcess p;
    startWaiting(p, program, args({QStringLiteral("--at"), argument(wholeSecondsFromNow(3600)), shop.database()}));
    ::kill(pid_t(p.processId()), SIGTERM);
    const ProgramRun r = finish(p);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("stopped by SIGTERM before the run at "))
                && r.err.contains(QStringLiteral(": nothing was done")))
        << r.err.toStdString();
    EXPECT_EQ(codes(shop.database()), before);
    EXPECT_TRUE(auditFiles().isEmpty());
}

TEST_F(ApplyAt, ARecipeWithItsOwnCodeRunsWhereTheShopHasItAndIsRefusedElsewhere)
{
    const TestShop has = makeTestShop(false, 150, 8, 361);
    const TestShop lacks = makeTestShop(false, 150, 8, 362);
    const TestShop expired = makeTestShop(false, 150, 8, 363);
    // Code 9 is inserted with VAT_TYPE 2 and rate 0. It is valid until 2099 in one shop, ended in
    // 2020 in another, and missing from the third.
    const QString insert = QStringLiteral(
        "insert into TBL_VAT_CODES (VAT_ID, VAT_TYPE, VALID_FROM, VALID_TO, RATE, DESCRIPTION) values (9, 2, '%1', "
        "'%2', "
        "0, 'Temporary 0%')");
    shop::runSql(has.database(), {insert.arg(QStringLiteral("2020-01-01"), QStringLiteral("2099-12-31"))});
    shop::runSql(expired.database(), {insert.arg(QStringLiteral("2020-01-01"), QStringLiteral("2020-12-31"))});
    SavedSelection recipe = selection;
    // The recipe names code 9 itself, replacing the selection's own target.
    recipe.target = VatTargetRecipe::byId(9);
    const QString recipeFile = writeSelection(QStringLiteral("cut.json"), recipe);
    const auto beforeHas = codes(has.database());
    const auto beforeLacks = codes(lacks.database());
    const auto beforeExpired = codes(expired.database());

    // At a moment ahead, the plan refuses the whole run for the two shops that cannot take it.
    const ProgramRun planned =
        run({QStringLiteral("--selection"), recipeFile, QStringLiteral("--at"), argument(wholeSecondsFromNow(3600)),
             has.database(), lacks.database(), expired.database()});
    // With --at, a single shop that cannot take the code refuses the whole run before anything
    // waits. Here two of the three cannot.
    EXPECT_EQ(planned.exitCode, 2) << planned.err.toStdString();
    EXPECT_TRUE(planned.err.contains(QStringLiteral("2 of 3 shops cannot run at "))) << planned.err.toStdString();
    EXPECT_EQ(codes(has.database()), beforeHas);

    // Now: the shop that has the code gets it; the others are refused with the reason.
    const QString report = folder.filePath(QStringLiteral("cut.csv"));
    const ProgramRun r = run({QStringLiteral("--selection"), recipeFile, QStringLiteral("--report"), report,
                              has.database(), lacks.database(), expired.database()});
    // Without --at, each shop is judged alone: one done and two refused, so exit code 1.
    EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
    const auto rows = reportRows(report);
    EXPECT_EQ(rows.value(has.database()).value(1), QStringLiteral("done")) << r.out.toStdString();
    // Field 13 of a report row is the target code actually written, 9 here instead of the default.
    EXPECT_EQ(rows.value(has.database()).value(13), QStringLiteral("9"));
    EXPECT_EQ(rows.value(lacks.database()).value(1), QStringLiteral("refused"));
    EXPECT_TRUE(
        rows.value(lacks.database()).value(9).contains(QStringLiteral("the target VAT code 9 is not in TBL_VAT_CODES")))
        << rows.value(lacks.database()).join(u',').toStdString();
    EXPECT_EQ(rows.value(expired.database()).value(1), QStringLiteral("refused"));
    EXPECT_EQ(linesStartingWith(r,
                                expired.database()
                                    + QStringLiteral(": refused: the target VAT code 9 is valid from 2020-01-01 to "
                                                     "2020-12-31, not on ")
                                    + QDate::currentDate().toString(Qt::ISODate)),
              1)
        << r.out.toStdString();
    EXPECT_EQ(codes(has.database()), changed(has.database(), recipe, beforeHas, 9));
    EXPECT_EQ(codes(lacks.database()), beforeLacks);
    EXPECT_EQ(codes(expired.database()), beforeExpired);

    // The audit file names the code, and the undo puts the shop back as after any run.
    const QStringList audits = auditFiles();
    // Only the shop that was changed leaves an audit file; refused shops write none.
    ASSERT_EQ(audits.size(), 1);
    const QString audit = folder.filePath(QStringLiteral("logs/") + audits.first());
    QFile auditFile(audit);
    ASSERT_TRUE(auditFile.open(QIODevice::ReadOnly));
    // The audit file's first line ends with the target code. This is how the undo knows code 9
    // rather than the default was written.
    EXPECT_TRUE(QString::fromUtf8(auditFile.readLine()).trimmed().endsWith(QStringLiteral(",target_vat_id,9")));
    const ProgramRun undone = undo({audit});
    EXPECT_EQ(undone.exitCode, 0) << undone.out.toStdString() << undone.err.toStdString();
    EXPECT_EQ(codes(has.database()), beforeHas);
}

TEST_F(ApplyAt, ARecipesGateHoldsForItsOwnMoment)
{
    const TestShop shop = makeTestShop(false, 150, 8, 371);
    const auto before = codes(shop.database());
    SavedSelection later = selection;
    // A notBefore moment far in the future, together with the text form stored with it in the
    // file.
    later.notBefore = QDateTime(QDate(2099, 1, 1), QTime(0, 0));
    later.notBeforeText = QStringLiteral("2099-01-01T00:00");
    const QString file = writeSelection(QStringLiteral("later.json"), later);
    const QString gate = QStringLiteral("This selection can only be run from ") + momentText(*later.notBefore);

    const ProgramRun now = run({QStringLiteral("--selection"), file, shop.database()});
    EXPECT_EQ(now.exitCode, 1);
    EXPECT_TRUE(now.out.contains(shop.database() + QStringLiteral(": refused: ") + gate)) << now.out.toStdString();
    // A moment an hour ahead is still before 2099, so the plan refuses with the same gate text,
    // exit code 2.
    const ProgramRun planned = run({QStringLiteral("--selection"), file, QStringLiteral("--at"),
                                    argument(wholeSecondsFromNow(3600)), shop.database()});
    EXPECT_EQ(planned.exitCode, 2);
    EXPECT_TRUE(planned.out.contains(gate)) << planned.out.toStdString();
    EXPECT_EQ(codes(shop.database()), before);
}

TEST_F(ApplyAt, TheUndoOfSeveralShopsAtAMoment)
{
    const TestShop a = makeTestShop(false, 150, 8, 381);
    const TestShop b = makeTestShop(true, 150, 8, 382);
    const auto beforeA = codes(a.database());
    const auto beforeB = codes(b.database());
    // A plain run first, so each shop has an audit file to undo.
    ASSERT_EQ(run(args({a.database(), b.database()})).exitCode, 0);
    const auto afterA = codes(a.database());
    const auto afterB = codes(b.database());
    QStringList audits;
    for (const QString &name : auditFiles())
        audits << folder.filePath(QStringLiteral("logs/") + name);
    ASSERT_EQ(audits.size(), 2);

    // A file that is no audit file refuses the whole call before anything waits.
    const QString bogus = writeFile(QStringLiteral("bogus.csv"), "no audit file\n");
    // Undoing with --at checks every audit file before waiting: one that is not an audit file
    // refuses the whole call, and shop a stays as the run left it.
    const ProgramRun refused = undo({QStringLiteral("--at"), argument(wholeSecondsFromNow(3600)), audits[0], bogus});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("1 of 2 audit files cannot be undone")))
        << refused.err.toStdString();
    EXPECT_EQ(codes(a.database()), afterA);

    const QDateTime at = wholeSecondsFromNow(8);
    QProcess p;
    // Both audit files are undone at the same moment by one process. Their shops must hold the
    // run's codes until then.
    startWaiting(p, undoProgram, {QStringLiteral("--at"), argument(at), audits[0], audits[1]});
    ASSERT_LT(QDateTime::currentDateTime(), at) << "the plan took longer than the time ahead";
    EXPECT_EQ(codes(a.database()), afterA);
    EXPECT_EQ(codes(b.database()), afterB);
    const ProgramRun r = finish(p);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    // The undo did not end before the moment, and it put both shops back to their codes from
    // before the run.
    EXPECT_GE(QDateTime::currentDateTime(), at);
    EXPECT_TRUE(
        r.out.contains(QStringLiteral("2 audit files: 2 every row restored, 0 some rows left alone, 0 nothing "
                                      "changed")))
        << r.out.toStdString();
    EXPECT_EQ(codes(a.database()), beforeA);
    EXPECT_EQ(codes(b.database()), beforeB);
}

}   // namespace
