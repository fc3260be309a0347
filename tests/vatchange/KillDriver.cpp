// Runs one of the programs that change a shop, as the program runs it, and kills itself (SIGKILL,
// as a power cut or a crash would end it) at a chosen step of the change:
//
//   vatchange_killdriver <proceed|apply|undo> <step> <n> <program folder> <database> <file>
//
// step: trigger-off, update (after the n-th update statement), commit-request, committed, or none
// (the run goes to its end). file: the selection (proceed, apply) or the audit file (undo). The
// program's logs and audit files go to the program folder.
#include "AdvDialogs.h"
#include "ApplyRun.h"
#include "Clock.h"
#include "FDConnection.h"
#include "SelectionFile.h"
#include "ShopTree.h"
#include "VatBackup.h"
#include "VatChange.h"
#include "VatUndo.h"
#include "uLog.h"
#include "uTables.h"
#include "uUtils.h"

#include <QApplication>
#include <QTextStream>
#include <csignal>
#include <cstdio>

namespace {

struct NoBackup : IVatBackup {
    bool backup(const QString &, const QString &) override { return true; }
};

// "Proceed" on the ticks the selection gives, as the window runs it (dialogs answered Yes).
int proceed(const QString &database, const QString &selectionFile, const std::function<void(VatStep, int)> &hook)
{
    setDialogResponderForTesting([](const DialogRequest &) { return 100; });
    TFDConnection conx;
    conx.setParam(QStringLiteral("Database"), database);
    conx.setConnected(true);
    TFDQuery q1(conx);
    const qint32 target = lookupTargetVatCode(q1);
    q1.Close();
    ShopTree tree;
    readShopTree(q1, tree);
    applySelection(resolveSelection(readSelectionFile(selectionFile), tree.nodes, tree.store), tree.nodes, tree.store);
    NoBackup backup;
    TVatChange change(conx, q1, tree.store, tree.nodes, target, true, backup);
    change.setStepHook(hook);
    return change.run() == VatOutcome::Done ? 0 : 1;
}

int apply(const QString &database, const QString &selectionFile, const std::function<void(VatStep, int)> &hook)
{
    ApplyRunOptions options;
    options.selection = readSelectionFile(selectionFile);
    options.databases = {database};
    options.shop.stepHook = hook;
    TApplyRun run(options, [](const QString &line) { std::printf("%s\n", qPrintable(line)); });
    return TApplyRun::exitCode(run.run());
}

int undo(const QString &database, const QString &auditFile, const std::function<void(VatStep, int)> &hook)
{
    NoBackup backup;
    QTextStream out(stdout), err(stderr);
    TVatUndo undo(backup, out, err);
    undo.setStepHook(hook);
    VatUndoOptions options;
    options.auditFile = auditFile;
    options.database = database;
    return undo.run(options);
}

}   // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 7) {
        std::fprintf(stderr,
                     "usage: vatchange_killdriver <proceed|apply|undo> <step> <n> <folder> <database> <file>\n");
        return 2;
    }
    const QString &program = args[1];
    const QString &step = args[2];
    const int n = args[3].toInt();
    setExeFileNameForTesting(args[4] + QStringLiteral("/plimsoll"));
    setClockForTesting([] { return QDateTime(QDate(2023, 1, 2), QTime(9, 30)); });
    initLog();

    const auto hook = [&](VatStep at, int count) {
        if ((at == VatStep::TriggerOff && step == QLatin1String("trigger-off"))
            || (at == VatStep::Updated && step == QLatin1String("update") && count == n)
            || (at == VatStep::CommitRequested && step == QLatin1String("commit-request"))
            || (at == VatStep::Committed && step == QLatin1String("committed")))
            std::raise(SIGKILL);
    };
    int code = 2;
    if (program == QLatin1String("proceed"))
        code = proceed(args[5], args[6], hook);
    else if (program == QLatin1String("apply"))
        code = apply(args[5], args[6], hook);
    else if (program == QLatin1String("undo"))
        code = undo(args[5], args[6], hook);
    finalLog();
    return code;
}
