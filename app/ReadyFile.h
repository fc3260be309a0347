#pragma once
// For measuring the start from outside (plimsoll-bench): when the environment variable
// PLIMSOLL_READY_FILE names a file, the program writes one line to it once its main window is on
// the screen with the first department's products painted in its grid and the message loop is
// idle again, and then ends as "Close" ends it:
//   ready <monotonic µs> <VmHWM kB> <rows>
// <monotonic µs> is the moment on the system's monotonic clock (CLOCK_MONOTONIC, the same for
// every process of the machine), <VmHWM kB> the program's peak resident memory until then, <rows>
// the number of products in the grid. Without the variable nothing of this happens.

#include <QString>

class TfmMain;

// The file named by PLIMSOLL_READY_FILE; empty when the variable is unset or empty.
QString readyFilePath();

// Watches mainWindow (already shown) when a ready file is named; does nothing otherwise.
void reportReadyWhenShown(TfmMain &mainWindow);

// The line written to the ready file, from its parts.
QString readyLine(qint64 monotonicMicroseconds, qint64 peakKb, int rows);
