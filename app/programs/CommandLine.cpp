/*
 * Describes plimsoll's command line and checks it before the program starts. plimsollHelp builds
 * the text and the options the toolkit reads itself, so the parser accepts them. handleCommandLine
 * turns argv into strings and hands them to TProgramCommandLine with that help; any code the
 * parser returns, or a refusal for a positional argument, is an exit code, and no value lets main
 * go on to runPlimsoll.
 */
#include "CommandLine.h"

#include "ProgramCommandLine.h"

#include <QStringList>

namespace {

ProgramHelp plimsollHelp()
{
    ProgramHelp help;
    help.program = QStringLiteral("plimsoll");
    help.usage = {QStringLiteral("[--help | --version]")};
    help.description = QStringLiteral(
        "Moves the departments and products that the operator ticks in the Norvane (NV32) back-office database to "
        "the new VAT code, after a verified backup of the database.\n\n"
        "Plimsoll takes no arguments: it opens the database that the back-office settings name in the registry "
        "(SOFTWARE\\Norvane\\NV32\\Database) and shows its department hierarchy. The window system's own options "
        "(-platform, -display, -style ...) are passed on.");
    // The window system's options, which the toolkit reads itself: with a value, and without.
    for (const char *name :
         {"platform", "platformpluginpath", "platformtheme", "plugin", "display", "geometry", "qwindowgeometry",
          "qwindowtitle", "qwindowicon", "style", "stylesheet", "session", "qmljsdebugger", "title"})
        help.options << ProgramOption{{QString::fromLatin1(name)}, QStringLiteral("VALUE"), QString(), true};
    for (const char *name : {"reverse", "nograb", "dograb", "sync", "widgetcount", "qwindowalwaysontop"})
        help.options << ProgramOption{{QString::fromLatin1(name)}, QString(), QString(), true};
    // These sections are part of the help handed to the parser, beside the description and the
    // options.
    help.sections = {
        {QStringLiteral("Files"),
         QStringLiteral("/var/lib/plimsoll/registry/HKLM.reg: the machine-wide registry hive (members of the group "
                        "plimsoll may change it).\n\n"
                        "~/.config/plimsoll/HKCU.reg: the per-user registry hive.\n\n"
                        "~/.local/state/plimsoll/logs/: an operator's log and audit files (VatChange-*.csv); root's "
                        "are in /var/log/plimsoll/.\n\n"
                        "/run/lock/plimsoll/: the run locks: one Plimsoll at a time on a database.")},
        {QStringLiteral("Environment"),
         QStringLiteral("PLIMSOLL_REGISTRY: a folder that holds both hives (HKLM.reg and HKCU.reg) instead.\n\n"
                        "XDG_CONFIG_HOME: the configuration folder instead of ~/.config.\n\n"
                        "XDG_STATE_HOME: the state folder instead of ~/.local/state.")},
        {QStringLiteral("See also"),
         QStringLiteral("plimsoll(1), plimsoll-undo(1), plimsoll-apply(1), "
                        "plimsoll-schedule(8).")},
    };
    return help;
}

}   // namespace

// out and err are the streams the parser and the refusal write to.
std::optional<int> handleCommandLine(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    QStringList arguments;
    // argv[0] is included and every argument is decoded with the local 8-bit encoding.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    TProgramCommandLine line(plimsollHelp());
    // Any code from parse ends the program at once with that code, before positional arguments are
    // looked at.
    if (const std::optional<int> code = line.parse(arguments, out, err))
        return code;
    // Only the first positional argument is named: "plimsoll foo bar" is refused with 'foo', and
    // refuse's result becomes the exit code.
    if (!line.positional().isEmpty())
        return line.refuse(QStringLiteral("plimsoll takes no arguments, not '%1'").arg(line.positional().first()), err);
    // No value: main goes on to runPlimsoll.
    return std::nullopt;
}
