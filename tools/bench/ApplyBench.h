#pragma once
// The apply step of "Proceed" measured on a large shop: every product ticked, the VAT change as
// the program runs it, against a bare loop over the Firebird client that executes the same
// statements (the floor no implementation can beat).

#include <QString>
#include <QTextStream>

struct ApplyBenchResult {
    int products = 0;
    int updates = 0;      // update statements executed by each side
    qint64 floorMs = 0;   // the bare loop
    qint64 applyMs = 0;   // TVatChange::run (gate, dialogs answered, no backup)
    double ratio() const { return floorMs > 0 ? double(applyMs) / double(floorMs) : 0.0; }
};

// Makes the shop in folder (embedded engine), runs both and writes a report to out.
ApplyBenchResult runApplyBench(int products, const QString &folder, QTextStream &out);
