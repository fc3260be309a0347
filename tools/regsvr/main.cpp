// plimsoll-regsvr: registers the backup component in the registry stand-in, as regsvr32 does on
// Windows, and merges regedit exports into the hives. The package's maintainer scripts call it;
// support staff use it to import a shop's settings.
//   plimsoll-regsvr [--registry DIR] register LIBRARY
//   plimsoll-regsvr [--registry DIR] unregister LIBRARY
//   plimsoll-regsvr [--registry DIR] import FILE
// Exit codes: 0 done, 1 failed, 2 wrong usage or a machine-wide hive that cannot be parsed (it is
// then left exactly as it is).

#include "ClassRegistration.h"
#include "CommandLineStyle.h"
#include "Errors.h"
#include "Registry.h"
#include "TrustedCode.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

namespace {

// A wrong command line: reported with the usage hint, exit code 2.
class UsageError : public PlimsollError {
public:
    using PlimsollError::PlimsollError;
};

const char *const kUsage =
    "Usage: plimsoll-regsvr [--registry DIR] register LIBRARY\n"
    "       plimsoll-regsvr [--registry DIR] unregister LIBRARY\n"
    "       plimsoll-regsvr [--registry DIR] import FILE\n"
    "       plimsoll-regsvr --help | --version\n"
    "\n"
    "Registers Plimsoll's backup component in the registry, or imports a regedit export.\n"
    "\n"
    "Options:\n"
    "  --registry DIR      The folder of both hives (HKLM.reg, HKCU.reg).\n"
    "  -h, --help          Show this text.\n"
    "  --version           Show the version.\n"
    "\n"
    "Commands:\n"
    "  register LIBRARY    Point the component's four class ids at LIBRARY (an absolute\n"
    "                      path of an existing file that it and every folder above it\n"
    "                      belong to root or to you, writable by nobody else). Only what\n"
    "                      changes is written.\n"
    "  unregister LIBRARY  Remove the class ids registered to LIBRARY, and the keys above\n"
    "                      them that are then empty. Ids registered elsewhere are kept.\n"
    "  import FILE         Merge a regedit export (.reg, UTF-16 or UTF-8) into the hives;\n"
    "                      SOFTWARE\\WOW6432Node\\... is taken as SOFTWARE\\....\n"
    "\n"
    "The machine-wide hive is /var/lib/plimsoll/registry/HKLM.reg, the per-user one\n"
    "~/.config/plimsoll/HKCU.reg; PLIMSOLL_REGISTRY or --registry names one folder for both.\n"
    "A hive that cannot be parsed is never written.\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage or a machine-wide hive that cannot be parsed.\n";

QString absoluteLibrary(const QString &path, bool mustExist)
{
    if (!QDir::isAbsolutePath(path))
        throw UsageError(QStringLiteral("the library must be given by its absolute path, not '%1'").arg(path));
    if (mustExist && !QFileInfo(path).isFile())
        throw UsageError(QStringLiteral("the library '%1' does not exist").arg(path));
    // Whoever starts Plimsoll, root included, would run it: only a library that nobody but root
    // and the user registering it can change.
    if (mustExist) {
        if (const std::optional<QString> why = untrustedCodeReason(QDir::cleanPath(path)))
            throw UsageError(QStringLiteral("the library '%1' is not registered: %2. A library is registered only when "
                                            "it and every folder above it belong to root or to you and nobody else "
                                            "can write them.")
                                 .arg(path, *why));
    }
    return QDir::cleanPath(path);
}

}   // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("plimsoll-regsvr"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    // The usage is the program's own text: the parser's would name the program by the path it was
    // started as, and offer options (--help-all) the program does not have.
    QCommandLineParser args;
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption versionOption(QStringLiteral("version"), QString());
    const QCommandLineOption registryOption(QStringLiteral("registry"), QString(), QStringLiteral("DIR"));
    args.addOptions({helpOption, versionOption, registryOption});

    try {
        if (!args.parse(QCoreApplication::arguments()))
            throw UsageError(parserRefusal(args, QCoreApplication::arguments()));
        if (args.isSet(helpOption)) {
            out << kUsage;
            return 0;
        }
        if (args.isSet(versionOption)) {
            out << versionText(QStringLiteral("plimsoll-regsvr"));
            return 0;
        }
        const QStringList positional = args.positionalArguments();
        if (positional.size() != 2)
            throw UsageError(QStringLiteral("a command and its argument are needed"));
        const QString &command = positional.at(0);
        if (command != u"register" && command != u"unregister" && command != u"import")
            throw UsageError(QStringLiteral("unknown command '%1'").arg(command));
        if (args.isSet(registryOption)) {
            const QString folder = args.value(registryOption);
            if (folder.isEmpty())
                throw UsageError(QStringLiteral("--registry needs a folder"));
            qputenv("PLIMSOLL_REGISTRY", QFile::encodeName(QFileInfo(folder).absoluteFilePath()));
        }

        try {
            regsvr::checkMachineHive();
        } catch (const ERegistryException &e) {
            err << "plimsoll-regsvr: " << e.message() << '\n';
            return 2;
        }

        if (command == u"import") {
            reg::importRegFile(positional.at(1));
            out << "imported " << QFileInfo(positional.at(1)).absoluteFilePath() << '\n';
            return 0;
        }
        const bool adding = command == u"register";
        const QString library = absoluteLibrary(positional.at(1), adding);
        const QList<regsvr::Outcome> outcomes =
            adding ? regsvr::registerClasses(library) : regsvr::unregisterClasses(library);
        for (const auto &o : outcomes)
            out << regsvr::describe(o) << '\n';
        out << "in " << reg::hivePath(reg::Root::LocalMachine) << '\n';
    } catch (const UsageError &e) {
        err << commandLineRefusal(QStringLiteral("plimsoll-regsvr"), e.message());
        return 2;
    } catch (const PlimsollError &e) {
        err << "plimsoll-regsvr: " << e.message() << '\n';
        return 1;
    }
    return 0;
}
