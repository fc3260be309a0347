// Plimsoll: the program's entry. It takes no arguments (but --help and --version); of the
// environment it reads only PLIMSOLL_READY_FILE (ReadyFile.h), through the registry layer
// PLIMSOLL_REGISTRY, and what Qt and Firebird read.
#include "CommandLine.h"
#include "Startup.h"

int main(int argc, char **argv)
{
    if (const auto exitCode = handleCommandLine(argc, argv))
        return *exitCode;
    return runPlimsoll(argc, argv);
}
