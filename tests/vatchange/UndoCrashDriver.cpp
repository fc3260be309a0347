// Runs the undo of an audit file and kills itself (SIGKILL, as a power cut or a crash would end
// it) at a chosen step:
//   vatchange_undo_crashdriver <database> <audit file> <trigger-off|update|committed> <n> <program folder>
#include "AdvDialogs.h"
#include "Clock.h"
#include "VatBackup.h"
#include "VatUndo.h"
#include "uUtils.h"

#include <QCoreApplication>
#include <QTextStream>
#include <csignal>
#include <cstdio>

namespace {
struct NoBackup : IVatBackup {
    bool backup(const QString &, const QString &) override { return true; }
};
}   // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: vatchange_undo_crashdriver <database> <audit file> "
                     "<trigger-off|update|committed> <n> <folder>\n");
        return 2;
    }
    const QString database = QString::fromLocal8Bit(argv[1]);
    const QString file = QString::fromLocal8Bit(argv[2]);
    const QString step = QString::fromLocal8Bit(argv[3]);
    const int n = QString::fromLocal8Bit(argv[4]).toInt();
    setExeFileNameForTesting(QString::fromLocal8Bit(argv[5]) + QStringLiteral("/plimsoll"));
    setClockForTesting([] { return QDateTime(QDate(2023, 1, 3), QTime(10, 0)); });

    NoBackup backup;
    QTextStream out(stdout), err(stderr);
    TVatUndo undo(backup, out, err);
    undo.setStepHook([&](VatStep at, int count) {
        if ((at == VatStep::TriggerOff && step == QLatin1String("trigger-off"))
            || (at == VatStep::Updated && step == QLatin1String("update") && count == n)
            || (at == VatStep::Committed && step == QLatin1String("committed")))
            std::raise(SIGKILL);
    });
    VatUndoOptions options;
    options.auditFile = file;
    options.database = database;
    return undo.run(options);
}
