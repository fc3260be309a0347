// A roll-out killed (SIGKILL, as a power cut or a crash ends it) in the middle of one shop's
// updates, as plimsoll-apply runs it with one job:
//   vatchange_applycrashdriver <selection> <shop number, from 1> <update n> <program folder> <database>...
#include "ApplyRun.h"
#include "SelectionFile.h"
#include "uLog.h"
#include "uUtils.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 6) {
        std::fprintf(stderr, "usage: vatchange_applycrashdriver <selection> <shop> <update> <folder> <database>...\n");
        return 2;
    }
    const QStringList args = QCoreApplication::arguments();
    const int killShop = args[2].toInt();
    const int killUpdate = args[3].toInt();
    setExeFileNameForTesting(args[4] + QStringLiteral("/plimsoll-apply"));
    initLog();

    ApplyRunOptions options;
    options.selection = readSelectionFile(args[1]);
    options.databases = args.mid(5);
    options.jobs = 1;
    int shop = 0;   // the shop whose change is running (its trigger went off)
    options.shop.stepHook = [&](VatStep step, int count) {
        if (step == VatStep::TriggerOff)
            ++shop;
        if (step == VatStep::Updated && shop == killShop && count == killUpdate)
            std::raise(SIGKILL);
    };
    TApplyRun run(options, [](const QString &line) { std::printf("%s\n", qPrintable(line)); });
    run.run();
    finalLog();
    return 0;
}
