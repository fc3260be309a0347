/*
 * Decides from argv alone whether the windowed program runs. The arguments are parsed with help,
 * version and the toolkit's window-system options declared, so those pass without a refusal, while
 * any other option or any positional argument is refused. Help and version print to out with code
 * 0, a refusal goes to err with code 2, and returning nothing lets the program start.
 */
#include "CommandLine.h"

#include "CommandLineStyle.h"

#include <QCommandLineParser>
#include <QStringList>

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
    "The window system's own options (-platform, -display, -style ...) are passed on.\n"
    "\n"
    "Files:\n"
    "  /var/lib/plimsoll/registry/HKLM.reg    The machine-wide registry hive (members of the\n"
    "                                         group plimsoll may change it).\n"
    "  ~/.config/plimsoll/HKCU.reg            The per-user registry hive.\n"
    "  ~/.local/state/plimsoll/logs/          An operator's log and audit files (VatChange-*.csv);\n"
    "                                         root's are in /var/log/plimsoll/.\n"
    "  /run/lock/plimsoll/                    The run locks: one Plimsoll at a time on a database.\n"
    "\n"
    "Environment:\n"
    "  PLIMSOLL_REGISTRY    A folder that holds both hives (HKLM.reg and HKCU.reg) instead.\n"
    "  XDG_CONFIG_HOME      The configuration folder instead of ~/.config.\n"
    "  XDG_STATE_HOME       The state folder instead of ~/.local/state.\n"
    "\n"
    "See plimsoll(1) for more.\n";

// The window system's options, which the toolkit reads itself: with a value, and without.
const char *const kToolkitValueOptions[] = {
    "platform",     "platformpluginpath", "platformtheme", "plugin",     "display", "geometry",      "qwindowgeometry",
    "qwindowtitle", "qwindowicon",        "style",         "stylesheet", "session", "qmljsdebugger", "title"};
const char *const kToolkitFlags[] = {"reverse", "nograb", "dograb", "sync", "widgetcount", "qwindowalwaysontop"};

}   // namespace

std::optional<int> handleCommandLine(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    // Single-dash words are read as long options, so "-platform" and "--platform" match the same
    // declared option, and "-help" is read as --help.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    parser.addOptions({help, version});
    // Declared only so the parser accepts them; their values are never read here. Declaring a
    // value keeps "-platform xcb" from leaving "xcb" behind as a positional argument, which would
    // be refused.
    for (const char *name : kToolkitValueOptions)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("VALUE")));
    for (const char *name : kToolkitFlags)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString()));

    QString why;
    // A parse failure takes precedence over help and version, so "--help --bogus" is refused with
    // code 2.
    if (!parser.parse(arguments))
        why = parserRefusal(parser, arguments);
    else if (parser.isSet(help)) {
        std::fputs(kUsage, out);
        return 0;
    } else if (parser.isSet(version)) {
        std::fputs(qPrintable(versionText(QStringLiteral("plimsoll"))), out);
        return 0;
    } else if (!parser.positionalArguments().isEmpty())
        why = QStringLiteral("plimsoll takes no arguments, not '%1'").arg(parser.positionalArguments().first());
    // why stays empty only when parsing succeeded with no help, no version and no positional
    // argument.
    if (why.isEmpty())
        return std::nullopt;
    std::fputs(qPrintable(commandLineRefusal(QStringLiteral("plimsoll"), why)), err);
    return 2;
}
