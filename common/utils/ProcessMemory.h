#pragma once
// The memory of this process as the system counts it.

#include <QtGlobal>

// The peak resident memory of this process (VmHWM of /proc/self/status) in kB; 0 when unknown.
qint64 peakResidentKb();
