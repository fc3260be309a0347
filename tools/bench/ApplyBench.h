#pragma once
// The apply step of "Proceed" measured on a large shop: every product ticked, the VAT change as
// the program runs it, against a bare loop over the Firebird client that executes the same
// statements (the floor no implementation can beat).

#include "BenchFigures.h"

#include <QList>
#include <QString>
#include <QTextStream>

struct ApplyBenchResult {
    int products = 0;
    int updates = 0;        // update statements executed by each side
    qint64 floorMs = 0;     // the bare loop, the median of its runs
    qint64 applyMs = 0;     // TVatChange::run (gate, dialogs answered, no backup), the median of its runs
    QList<RunPair> pairs;   // the bare loop, then the change, in turns
    // The median of the pairs' ratios with their spread; raises std::invalid_argument without pairs.
    PairedRatio ratio() const { return pairedRatio(pairs); }
};

// Makes the shop in folder (embedded engine), runs the floor and the change in turns, pairs times
// each, and writes a report to out.
ApplyBenchResult runApplyBench(int products, int pairs, const QString &folder, QTextStream &out);

// The same change through the Firebird server on 127.0.0.1 (the VAT change as "Proceed" and
// plimsoll-apply run it: the one guarded run, VatRun.h, without a backup; its change and its check
// timed), against the embedded engine on the same shop, and through the server with one statement
// per round trip (as before the updates went in blocks).
struct ServerApplyBenchResult {
    bool serverAnswered = false;   // false: no server on 127.0.0.1, nothing measured
    int products = 0;
    int updates = 0;
    qint64 serverMs = 0;      // through the server, the updates in blocks
    qint64 embeddedMs = 0;    // the embedded engine, one statement per row
    qint64 unbatchedMs = 0;   // through the server, one statement per row
    double ratio() const { return embeddedMs > 0 ? double(serverMs) / double(embeddedMs) : 0.0; }
};

// Makes the shop in folder (opened to the server's user), runs each side on a fresh copy of it
// and writes a report to out. A server that does not answer is started with
// tools/firebird/server.sh (and left running); without one nothing is measured.
ServerApplyBenchResult runServerApplyBench(int products, const QString &folder, QTextStream &out);
