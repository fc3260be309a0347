#include "CommandLine.h"

#include <cstring>

namespace {

const char *const kUsage =
    "Usage: plimsoll [--help | --version]\n"
    "Moves the departments and products that the operator ticks in the Norvane (NV32)\n"
    "back-office database to the new VAT code, after a verified backup of the database.\n"
    "\n"
    "Plimsoll takes no arguments: it opens the database that the back-office settings name in\n"
    "the registry (SOFTWARE\\Norvane\\NV32\\Database) and shows its department hierarchy.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Show this help and exit.\n"
    "  --version      Show the version and exit.\n"
    "\n"
    "Files:\n"
    "  /var/lib/plimsoll/registry/HKLM.reg    The machine-wide registry hive (members of the\n"
    "                                         group plimsoll may change it).\n"
    "  ~/.config/plimsoll/HKCU.reg            The per-user registry hive.\n"
    "  ~/.local/state/plimsoll/logs/          The log and audit files (VatChange-*.csv), when\n"
    "                                         the folder logs beside the program cannot be written.\n"
    "\n"
    "Environment:\n"
    "  PLIMSOLL_REGISTRY    A folder that holds both hives (HKLM.reg and HKCU.reg) instead.\n"
    "  XDG_STATE_HOME       The state folder instead of ~/.local/state.\n";

}   // namespace

std::optional<int> handleCommandLine(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(kUsage, out);
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::fputs("plimsoll " PLIMSOLL_VERSION "\n", out);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) == 0) {
            std::fprintf(err, "plimsoll: unknown option '%s'\nTry 'plimsoll --help'.\n", argv[i]);
            return 2;
        }
    }
    return std::nullopt;
}
