// Plimsoll: the program's entry. It takes no arguments (but --help and --version) and reads no
// environment variables.
#include "CommandLine.h"
#include "Startup.h"

int main(int argc, char **argv)
{
    if (const auto exitCode = handleCommandLine(argc, argv))
        return *exitCode;
    return runPlimsoll(argc, argv);
}
