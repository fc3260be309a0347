#pragma once
// A copy the benchmark programs make (of a shop, of a program), through the one door for files
// (OutputFile.h copyFileIn): streamed, and replaced as a whole. Qt Core only.

#include <QString>
#include <sys/types.h>

// Copies the file at from to the path to, replacing it as a whole with the mode given (the bytes
// on the disk before the name is taken); never read through a link someone else made. what names
// the copy in messages ("The copy of the shop"). Raises EFileRefused or EInOutError.
void copyBenchFile(const QString &from, const QString &to, mode_t mode, const QString &what);
