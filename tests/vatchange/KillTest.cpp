// Every program that changes a shop, killed (SIGKILL, as a power cut or a crash ends it) at every
// step of its change: the shop is all-or-nothing, the trigger is off only while the change's
// transaction may still be open, the killed run's audit file tells whether it may have committed
// (and its undo puts back exactly what is there), and the program's next run mends the trigger
// and finishes the job.
#include "ApplyFixture.h"

#include "VatAuditReader.h"

#include <QSet>

namespace {

using namespace applytest;

struct KillCase {
    const char *program;   // proceed, apply, undo
    const char *step;      // trigger-off, update, commit-request, committed
    int n = 0;             // update: after this many statements
    friend void PrintTo(const KillCase &c, std::ostream *os) { *os << c.program << " killed at " << c.step; }
};

class KillTest : public ::testing::TestWithParam<KillCase> {
protected:
    // The driver's exit code; -1 when it was killed.
    int drive(const QString &program, const QString &step, int n, const QString &database, const QString &file)
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(VATCHANGE_KILLDRIVER),
                    {program, step, QString::number(n), folder.path(), database, file});
        if (!child.waitForFinished(120000)) {
            ADD_FAILURE() << "the driver did not end";
            child.kill();
            child.waitForFinished();
        }
        return child.exitStatus() == QProcess::CrashExit ? -1 : child.exitCode();
    }

    QStringList auditFiles() const
    {
        QStringList files;
        const QDir logs(folder.filePath(QStringLiteral("logs")));
        for (const QString &name : logs.entryList({QStringLiteral("VatChange-*.csv")}, QDir::Files, QDir::Name))
            files << logs.filePath(name);
        return files;
    }

    TempRegistry registry;
    QTemporaryDir folder;
};

TEST_P(KillTest, LeavesTheShopAllOrNothingAndTheNextRunFinishesTheJob)
{
    const KillCase c = GetParam();
    const QString program = QLatin1String(c.program);
    const QString step = QLatin1String(c.step);
    const bool committed = step == QLatin1String("committed");

    const TestShop shop = makeTestShop(false, 300, 12, 61);
    const QString db = shop.database();
    SavedSelection selection;
    selection.nodes = {NodeRef::byName(QStringLiteral("NEWSPAPERS")), NodeRef::byId(1, 1)};
    const QString selectionFile = folder.filePath(QStringLiteral("chain.json"));
    writeSelectionFile(selectionFile, selection);
    const QMap<QString, QString> unchanged = codes(db);
    const QMap<QString, QString> changedCodes = changed(db, selection, unchanged);
    ASSERT_NE(changedCodes, unchanged);

    // The undo starts from a committed change and goes back; the others go forward.
    const bool undoing = program == QLatin1String("undo");
    QString input = selectionFile;
    if (undoing) {
        ASSERT_EQ(drive(QStringLiteral("apply"), QStringLiteral("none"), 0, db, selectionFile), 0);
        ASSERT_EQ(auditFiles().size(), 1);
        input = auditFiles().first();
        ASSERT_EQ(codes(db), changedCodes);
    }
    const QMap<QString, QString> start = undoing ? changedCodes : unchanged;
    const QMap<QString, QString> goal = undoing ? unchanged : changedCodes;
    const QStringList earlierAudits = auditFiles();
    const QSet<QString> auditsBefore(earlierAudits.begin(), earlierAudits.end());

    ASSERT_EQ(drive(program, step, c.n, db, input), -1) << "the run was not killed";

    // All or nothing; the trigger on again just before the commit is asked for (while the change
    // still keeps the department tables to itself); the note removed only after the audit's last
    // line, so every kill leaves it.
    EXPECT_EQ(codes(db), committed ? goal : start);
    EXPECT_EQ(triggerActive(db), committed || step == QLatin1String("commit-request"));
    EXPECT_EQ(triggersMarkedOff(), QStringList{db});

    // The killed run's audit file: none before its rows were read; without the commit line when
    // killed before the commit was asked; with it (and without "complete") after.
    QStringList made;
    for (const QString &f : auditFiles())
        if (!auditsBefore.contains(f))
            made << f;
    if (step == QLatin1String("trigger-off")) {
        EXPECT_TRUE(made.isEmpty()) << made.join(u' ').toStdString();
    } else {
        ASSERT_EQ(made.size(), 1);
        const VatAuditFile file = readVatAudit(made.first());
        EXPECT_EQ(file.ending,
                  step == QLatin1String("update") ? VatAuditFile::Ending::None : VatAuditFile::Ending::Committing);
        // Its undo puts back exactly what the database holds of it: a file never committed is
        // refused, a commit that did not happen leaves nothing to do, one that did is undone.
        EXPECT_EQ(drive(QStringLiteral("undo"), QStringLiteral("none"), 0, db, made.first()), committed ? 0 : 2);
        EXPECT_EQ(codes(db), start);
    }

    // The program's next run mends the trigger and makes the change.
    EXPECT_EQ(drive(program, QStringLiteral("none"), 0, db, input), 0);
    EXPECT_EQ(codes(db), goal);
    EXPECT_TRUE(triggerActive(db));
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
}

std::vector<KillCase> killCases()
{
    std::vector<KillCase> cases;
    for (const char *program : {"proceed", "apply", "undo"})
        for (const KillCase step : {KillCase{"", "trigger-off"}, KillCase{"", "update", 15},
                                    KillCase{"", "commit-request"}, KillCase{"", "committed"}})
            cases.push_back({program, step.step, step.n});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Kill, KillTest, ::testing::ValuesIn(killCases()), [](const auto &info) {
    QString name = QStringLiteral("%1_%2").arg(QLatin1String(info.param.program), QLatin1String(info.param.step));
    return name.remove(u'-').toStdString();
});

}   // namespace
