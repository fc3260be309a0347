#pragma once
// The program's command line, read before any window exists (and without a display). Plimsoll
// takes no argument of its own: --help and --version answer and end the program; the toolkit's
// own options (-platform, -display, -style ...) are left to the toolkit; any other option or
// argument is refused with exit code 2 (CommandLineStyle.h).

#include <cstdio>
#include <optional>

// The exit code when the command line ends the program, nothing when the program is to run.
std::optional<int> handleCommandLine(int argc, char **argv, std::FILE *out = stdout, std::FILE *err = stderr);
