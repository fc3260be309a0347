// plimsoll-apply: a saved selection's VAT change applied to many shop databases from one desk,
// through their Firebird servers, with every safety of "Proceed". Qt Core only: no window, no
// display needed.
#include "ApplyRun.h"
#include "CommandLineStyle.h"
#include "RunLock.h"
#include "SelectionFile.h"
#include "StopSignals.h"
#include "uLog.h"
#include "uNV32Reg.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <cstdio>
#include <optional>

namespace {

const char *const kUsage =
    "Usage: plimsoll-apply --selection FILE [--dry-run] [--jobs N] [--report FILE.csv]\n"
    "                      [--shops FILE] [--lock-timeout SECONDS] [DATABASE...]\n"
    "\n"
    "Applies the VAT change of a saved selection to many shop databases, each as \"Proceed\" does\n"
    "it at the shop: target VAT code, date gate, verified backup beside the database, trigger\n"
    "TAU_DEPT off, the updates in one transaction, trigger on, audit file, read-back check.\n"
    "\n"
    "  DATABASE              a Firebird connection string: host:/path/shop.fdb through that\n"
    "                        host's server, or a local path for the embedded engine\n"
    "  --selection FILE      the saved selection (JSON) to apply\n"
    "  --shops FILE          more databases, one per line (blank lines and # comment lines allowed)\n"
    "  --dry-run             connect, resolve the selection and report what would change; change\n"
    "                        nothing (no backup, no trigger statement)\n"
    "  --jobs N              shops run at a time (default 1, at most 64)\n"
    "  --report FILE.csv     write the report: database,outcome,departments,sub_departments,\n"
    "                        l3_departments,products,backup,audit,seconds,message\n"
    "  --lock-timeout SECONDS  how long an update waits for a row another transaction holds\n"
    "                        (default 10)\n"
    "  --help                show this text\n"
    "  --version             show the version\n"
    "\n"
    "The user and password are the product's, or ISC_USER and ISC_PASSWORD when set.\n"
    "One line per shop goes to standard output as the shop ends. SIGINT or SIGTERM stop the run:\n"
    "the shop being changed is rolled back, the shops not started end cancelled. Exit code 0 when\n"
    "every shop ended done (or dry-run), 1 when any did not, 2 for a bad command line or selection\n"
    "file.\n";

class BadCommandLine : public PlimsollError {
public:
    using PlimsollError::PlimsollError;
};

int wholeNumber(const QString &option, const QString &value, int low, int high)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < low || n > high)
        throw BadCommandLine(QStringLiteral("%1 needs a whole number from %2 to %3, not '%4'")
                                 .arg(option)
                                 .arg(low)
                                 .arg(high)
                                 .arg(value));
    return n;
}

QStringList readShopsFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw BadCommandLine(QStringLiteral("the shops file %1 cannot be read: %2").arg(path, file.errorString()));
    QStringList databases;
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString database = line.trimmed();
        if (database.isEmpty() || database.startsWith(QLatin1Char('#')))
            continue;
        databases << database;
    }
    return databases;
}

struct CommandLine {
    std::optional<QString> answer;   // --help or --version: printed, and the program ends
    ApplyRunOptions run;
};

CommandLine parse(const QStringList &args)
{
    CommandLine c;
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    const QCommandLineOption selectionOption(QStringLiteral("selection"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption shopsOption(QStringLiteral("shops"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption reportOption(QStringLiteral("report"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption jobsOption(QStringLiteral("jobs"), QString(), QStringLiteral("N"));
    const QCommandLineOption lockOption(QStringLiteral("lock-timeout"), QString(), QStringLiteral("SECONDS"));
    const QCommandLineOption dryRunOption(QStringLiteral("dry-run"), QString());
    parser.addOptions(
        {help, version, selectionOption, shopsOption, reportOption, jobsOption, lockOption, dryRunOption});
    if (!parser.parse(args))
        throw BadCommandLine(parserRefusal(parser, args));
    if (parser.isSet(help)) {
        c.answer = QString::fromLatin1(kUsage);
        return c;
    }
    if (parser.isSet(version)) {
        c.answer = versionText(QStringLiteral("plimsoll-apply"));
        return c;
    }
    c.run.shop.dryRun = parser.isSet(dryRunOption);
    if (parser.isSet(jobsOption))
        c.run.jobs = wholeNumber(QStringLiteral("--jobs"), parser.value(jobsOption), 1, 64);
    if (parser.isSet(lockOption))
        c.run.shop.lockTimeout = wholeNumber(QStringLiteral("--lock-timeout"), parser.value(lockOption), 1, 3600);
    if (parser.isSet(reportOption)) {
        c.run.reportPath = parser.value(reportOption);
        if (c.run.reportPath.isEmpty())
            throw BadCommandLine(QStringLiteral("--report needs a file name"));
    }
    std::optional<QString> selection;
    if (parser.isSet(selectionOption))
        selection = parser.value(selectionOption);
    QStringList databases;
    QStringList inputs;   // the files the run reads
    for (const QString &shops : parser.values(shopsOption)) {
        inputs << shops;
        databases << readShopsFile(shops);
    }
    databases << parser.positionalArguments();
    if (!selection)
        throw BadCommandLine(QStringLiteral("--selection FILE is required"));
    if (databases.isEmpty())
        throw BadCommandLine(QStringLiteral("no database given"));
    // One shop once: two names of one database ("localhost:/x.fdb", "127.0.0.1:/x.fdb") are the
    // same database, whose change must not run twice at once.
    QHash<QString, QString> seen;
    for (const QString &database : std::as_const(databases)) {
        const QString key = runLockKey(database);
        const auto earlier = seen.constFind(key);
        if (earlier != seen.constEnd())
            throw BadCommandLine(
                *earlier == database
                    ? QStringLiteral("the database %1 is given twice").arg(database)
                    : QStringLiteral("the database %1 is given twice, also as %2").arg(database, *earlier));
        seen.insert(key, database);
    }
    c.run.databases = databases;
    c.run.selection = readSelectionFile(*selection);
    // The report never replaces a file the run reads: the same file, also through a link.
    inputs << *selection;
    if (!c.run.reportPath.isEmpty()) {
        const QString report = QFileInfo(c.run.reportPath).canonicalFilePath();
        for (const QString &input : std::as_const(inputs)) {
            if (!report.isEmpty() && QFileInfo(input).canonicalFilePath() == report)
                throw BadCommandLine(QStringLiteral("the report %1 would replace %2, which this run reads")
                                         .arg(c.run.reportPath, input));
        }
    }
    return c;
}

void print(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

}   // namespace

int main(int argc, char **argv)
{
    // Before any thread exists: SIGINT and SIGTERM end the run at its next safe point.
    TStopSignals stop([](int signal) {
        print(stderr,
              QStringLiteral("plimsoll-apply: %1 received: the shop being changed is rolled back, no further "
                             "shop starts\n")
                  .arg(TStopSignals::nameOf(signal)));
    });
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("plimsoll-apply"));

    CommandLine commandLine;
    try {
        commandLine = parse(QCoreApplication::arguments());
    } catch (const PlimsollError &e) {
        print(stderr, commandLineRefusal(QStringLiteral("plimsoll-apply"), e.message()));
        return 2;
    }
    if (commandLine.answer) {
        print(stdout, *commandLine.answer);
        return 0;
    }

    setDebugLevelSource(siteDebugLevel);
    initLog();
    commandLine.run.shop.stopReason = [&stop] { return stop.stopReason(); };
    int exitCode = 1;
    {
        TApplyRun run(commandLine.run, [](const QString &line) { print(stdout, line + QLatin1Char('\n')); });
        try {
            run.openReport();
        } catch (const PlimsollError &e) {
            print(stderr, commandLineRefusal(QStringLiteral("plimsoll-apply"), e.message()));
            finalLog();
            return 2;
        }
        exitCode = TApplyRun::exitCode(run.run());
    }
    if (!stop.stopReason().isEmpty()) {
        writeLog(QStringLiteral("plimsoll-apply: ") + stop.stopReason()
                 + QStringLiteral(": the shops not started were cancelled"));
        print(stderr,
              QStringLiteral("plimsoll-apply: %1: the shops not started were cancelled\n").arg(stop.stopReason()));
        exitCode = 1;
    }
    finalLog();
    setDebugLevelSource({});
    return exitCode;
}
