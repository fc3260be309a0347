#pragma once
// The start of the real program: from starting build/bin/plimsoll as a process of its own (so the
// loading of the program and its libraries counts) to its main window shown with the first
// department's products in its grid, and its peak memory until then. The program reports that
// moment through the file named by PLIMSOLL_READY_FILE and ends.

#include <QString>

struct StartRun {
    double startMs = 0;   // from the process's start to the window ready
    qint64 peakKb = 0;    // the program's VmHWM at that moment
    int rows = 0;         // products in the grid
};

// A registry folder (both hives) that points the program at database as the only shop, written
// into folder (made when missing).
void writeStartRegistry(const QString &folder, const QString &database);

// Starts program (offscreen, PLIMSOLL_REGISTRY=registryFolder) and waits for its ready report;
// raises std::runtime_error when the program fails, ends without a report or takes longer than
// timeoutMs (it is then killed: a message box waiting for an answer would keep it forever).
StartRun runStartOnce(const QString &program, const QString &registryFolder, int timeoutMs = 120000);
