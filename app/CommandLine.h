#pragma once
// The program's command line. Plimsoll takes no argument of its own: --help and --version answer
// and end the program, any other option of the GNU form ("--name") is refused with exit code 2,
// and the toolkit's own options (-platform, -display, -style ...) are left to the toolkit.

#include <cstdio>
#include <optional>

// The exit code when the command line ends the program, nothing when the program is to run.
std::optional<int> handleCommandLine(int argc, char **argv, std::FILE *out = stdout, std::FILE *err = stderr);
