// The log folder as another user sees it, for the log folder tests:
//   logfolder_probe --program PATH
// prints the folder chooseLogFolder() gives for a program at PATH, or its error on standard
// error with exit code 1.
#include "Errors.h"
#include "LogFolder.h"
#include "uUtils.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 2 && args.at(1) == QLatin1String("--help")) {
        out << "usage: logfolder_probe --program PATH\n";
        return 0;
    }
    if (args.size() != 3 || args.at(1) != QLatin1String("--program")) {
        err << "usage: logfolder_probe --program PATH\n";
        return 2;
    }
    setExeFileNameForTesting(args.at(2));
    try {
        out << chooseLogFolder() << '\n';
    } catch (const EInOutError &e) {
        err << e.message() << '\n';
        return 1;
    }
    return 0;
}
