// plimsoll-regsvr: registers the backup component in the registry stand-in, as regsvr32 does on
// Windows, and merges regedit exports into the hives. The package's maintainer scripts call it;
// support staff use it to import a shop's settings.
//   plimsoll-regsvr [--registry DIR] register LIBRARY
//   plimsoll-regsvr [--registry DIR] unregister LIBRARY
//   plimsoll-regsvr [--registry DIR] import FILE
// Exit codes: 0 done, 1 failed, 2 wrong usage or a machine-wide hive that cannot be parsed (it is
// then left exactly as it is).

#include "ClassRegistration.h"
#include "Errors.h"
#include "ProgramCommandLine.h"
#include "Registry.h"
#include "TrustedCode.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

namespace {

// Builds the help that the parser prints for --help and uses for the usage shown with a refusal;
// the exit codes listed here are the ones main returns.
ProgramHelp regsvrHelp()
{
    ProgramHelp help;
    help.program = QStringLiteral("plimsoll-regsvr");
    help.usage = {QStringLiteral("[--registry DIR] register LIBRARY"),
                  QStringLiteral("[--registry DIR] unregister LIBRARY"),
                  QStringLiteral("[--registry DIR] import FILE")};
    help.description = QStringLiteral(
        "Registers Plimsoll's backup component in the registry, or imports a regedit export.\n\n"
        "The machine-wide hive is /var/lib/plimsoll/registry/HKLM.reg, the per-user one ~/.config/plimsoll/HKCU.reg; "
        "PLIMSOLL_REGISTRY or --registry names one folder for both. A hive that cannot be parsed is never written.");
    help.options = {{{QStringLiteral("registry")},
                     QStringLiteral("DIR"),
                     QStringLiteral("the folder of both hives (HKLM.reg, HKCU.reg)")}};
    help.sections = {
        {QStringLiteral("Commands"),
         QStringLiteral("register LIBRARY: point the component's four class ids at LIBRARY (an absolute path of an "
                        "existing file that it and every folder above it belong to root or to you, writable by "
                        "nobody else). Only what changes is written.\n\n"
                        "unregister LIBRARY: remove the class ids registered to LIBRARY, and the keys above them "
                        "that are then empty. Ids registered elsewhere are kept.\n\n"
                        "import FILE: merge a regedit export (.reg, UTF-16 or UTF-8) into the hives; "
                        "SOFTWARE\\WOW6432Node\\... is taken as SOFTWARE\\....")},
        {QStringLiteral("Exit codes"),
         QStringLiteral("0 done.\n\n"
                        "1 failed.\n\n"
                        "2 a bad command line, or a machine-wide hive that cannot be parsed (it is then left exactly "
                        "as it is).")},
        {QStringLiteral("See also"), QStringLiteral("plimsoll(1).")}};
    return help;
}

// Returns the cleaned absolute path of the library. A relative path is always refused. The
// existence and ownership checks run only when mustExist is set, which main does for register
// alone, so unregister can name a library that has since been removed.
QString absoluteLibrary(const QString &path, bool mustExist)
{
    if (!QDir::isAbsolutePath(path))
        throw ECommandLineRefused(QStringLiteral("the library must be given by its absolute path, not '%1'").arg(path));
    if (mustExist && !QFileInfo(path).isFile())
        throw ECommandLineRefused(QStringLiteral("the library '%1' does not exist").arg(path));
    // Whoever starts Plimsoll, root included, would run it: only a library that nobody but root
    // and the user registering it can change.
    if (mustExist) {
        // The check runs on the cleaned path, the same one that is returned and registered, so
        // "/opt/a/../b/lib.so" is judged and stored as "/opt/b/lib.so".
        if (const std::optional<QString> why = untrustedCodeReason(QDir::cleanPath(path)))
            throw ECommandLineRefused(
                QStringLiteral("the library '%1' is not registered: %2. A library is registered only when "
                               "it and every folder above it belong to root or to you and nobody else "
                               "can write them.")
                    .arg(path, *why));
    }
    // Cleaning only rewrites the text of the path; it does not resolve links.
    return QDir::cleanPath(path);
}

}   // namespace

// Parses the command line, checks the machine-wide hive before any command runs, then imports or
// registers or unregisters. A refusal ends with line.refuse; any other PlimsollError ends with 1.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("plimsoll-regsvr"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    TProgramCommandLine line(regsvrHelp());
    // A value means the parser has already finished the program, for example with --help,
    // --version or a bad option, and that value is the exit code.
    if (const std::optional<int> code = line.parse(QCoreApplication::arguments()))
        return *code;
    try {
        const QStringList positional = line.positional();
        // Exactly one command and its one argument: "register" alone, or a third word, is refused.
        if (positional.size() != 2)
            throw ECommandLineRefused(QStringLiteral("a command and its argument are needed"));
        const QString &command = positional.at(0);
        if (command != u"register" && command != u"unregister" && command != u"import")
            throw ECommandLineRefused(QStringLiteral("unknown command '%1'").arg(command));
        // Set before the hive check and before every registry call so that all of them use this
        // folder. It is made absolute so that a relative --registry still names the same folder if
        // the working directory changes.
        if (const std::optional<QString> folder = line.nonEmptyValue(QStringLiteral("registry")))
            qputenv("PLIMSOLL_REGISTRY", QFile::encodeName(QFileInfo(*folder).absoluteFilePath()));

        try {
            // This runs before every command, import included, so a machine-wide hive that cannot
            // be parsed ends the program with exit code 2 before anything is written.
            regsvr::checkMachineHive();
        } catch (const ERegistryException &e) {
            err << "plimsoll-regsvr: " << e.message() << '\n';
            return 2;
        }

        // Import ends at this point and echoes the absolute path of the file it merged.
        if (command == u"import") {
            reg::importRegFile(positional.at(1));
            out << "imported " << QFileInfo(positional.at(1)).absoluteFilePath() << '\n';
            return 0;
        }
        const bool adding = command == u"register";
        // Only register requires the library to exist and to pass the ownership check.
        const QString library = absoluteLibrary(positional.at(1), adding);
        const QList<regsvr::Outcome> outcomes =
            adding ? regsvr::registerClasses(library) : regsvr::unregisterClasses(library);
        for (const auto &o : outcomes)
            out << regsvr::describe(o) << '\n';
        // After one line per class-id outcome, names the machine-wide hive that was written.
        out << "in " << reg::hivePath(reg::Root::LocalMachine) << '\n';
    } catch (const ECommandLineRefused &e) {
        // Flushes what was already printed to standard output so that it comes out before the
        // refusal.
        out.flush();
        return line.refuse(e.message());
    } catch (const PlimsollError &e) {
        err << "plimsoll-regsvr: " << e.message() << '\n';
        return 1;
    }
    return 0;
}
