// Runs a VAT change on a shop made by the tests and kills itself (SIGKILL, as a power cut or a
// crash would end it) at a chosen step:
//   vatchange_crashdriver <database> <trigger-off|update|committed> <n> <program folder>
// The change: department 1's own row and every product of department 2.
#include "AdvDialogs.h"
#include "Clock.h"
#include "FDConnection.h"
#include "SelectionStore.h"
#include "VatBackup.h"
#include "VatChange.h"
#include "VatShop.h"
#include "uUtils.h"

#include <QApplication>
#include <csignal>
#include <cstdio>

namespace {
struct NoBackup : IVatBackup {
    bool backup(const QString &, const QString &) override { return true; }
};
}   // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: vatchange_crashdriver <database> <trigger-off|update|committed> <n> <folder>\n");
        return 2;
    }
    const QString database = QString::fromLocal8Bit(argv[1]);
    const QString step = QString::fromLocal8Bit(argv[2]);
    const int n = QString::fromLocal8Bit(argv[3]).toInt();
    setExeFileNameForTesting(QString::fromLocal8Bit(argv[4]) + QStringLiteral("/plimsoll"));
    setClockForTesting([] { return QDateTime(QDate(2023, 1, 2), QTime(9, 30)); });
    setDialogResponderForTesting([](const DialogRequest &) { return 100; });

    VatShop shop = VatShop::open(database);
    TSelectionStore store;
    shop.fillStore(store);
    QList<VatNode> nodes = shop.nodes();
    nodes[0].ticked = true;   // department 1
    for (const ShopProduct &p : shop.products())
        if (p.dept == 2)
            VatShop::tickProduct(store, p);

    TFDConnection conx;
    conx.setParam(QStringLiteral("Database"), database);
    conx.setConnected(true);
    TFDQuery q1(conx);
    NoBackup backup;
    TVatChange change(conx, q1, store, nodes, VatShop::kZero, false, backup);
    change.setStepHook([&](VatStep at, int count) {
        if ((at == VatStep::TriggerOff && step == QLatin1String("trigger-off"))
            || (at == VatStep::Updated && step == QLatin1String("update") && count == n)
            || (at == VatStep::Committed && step == QLatin1String("committed")))
            std::raise(SIGKILL);
    });
    return change.run() == VatOutcome::Done ? 0 : 1;
}
