// plimsoll-report-bench: the page of a roll-out of 1,000 shops (default), timed. Ten shops are
// made on the embedded engine in a scratch folder (one of them refused: its target code is of
// another type, one without its database: no such file) and plimsoll-apply (from this program's folder)
// rolls the newspapers out to them with its JSON report; the bench then makes a report of N shops
// from that run's rows (each row again under another shop's name, in waves of 100 shops, started
// one after another as eight jobs would start them) and measures plimsoll-report writing the page
// of it (the whole program, the median of five runs), the page's size, and headless Chromium
// loading it until its script has built the table (tools/scripts/chromium_page.py --measure: a
// fresh browser each time, the median of three). Not run by ctest; the table goes to standard
// output, the figures with their targets to a JSON file (--json).
#include "BenchFigures.h"
#include "CommandLineStyle.h"
#include "SelectionFile.h"
#include "ShopMaker.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const char *const kUsage =
    "Usage: plimsoll-report-bench [--shops N] [--json FILE] [--keep FOLDER]\n"
    "Makes a report of N shops (default 1000) from the rows of a real plimsoll-apply run on ten\n"
    "shops, and measures plimsoll-report writing its page, the page's size and headless Chromium\n"
    "loading it. --json FILE writes the figures with their targets; --keep FOLDER keeps the chain's\n"
    "report and its page there (chain.json, chain.html).\n";

[[noreturn]] void refuse(const QString &why)
{
    std::fputs(qPrintable(commandLineRefusal(QStringLiteral("plimsoll-report-bench"), why)), stderr);
    std::exit(2);
}

void say(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

// Runs a program to its end; its exit code (-1: it did not end normally).
int runToEnd(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForStarted(30000) || !p.waitForFinished(600000))
        return -1;
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The report of `shops` shops made of the real run's rows: the i-th shop is row i mod the run's
// rows under a name of its own, in wave i / 100 + 1, started as eight jobs start a chain, each as
// long as its row took.
QJsonObject chainReport(const QJsonObject &run, int shops)
{
    const QJsonArray rows = run.value(QStringLiteral("shops")).toArray();
    QJsonArray chain;
    const QDateTime night = QDateTime::fromString(
        run.value(QStringLiteral("shops")).toArray().first().toObject().value(QStringLiteral("started")).toString(),
        Qt::ISODateWithMs);
    std::vector<qint64> jobFree(8, 0);   // ms after the night's start when each job is free again
    for (int i = 0; i < shops; ++i) {
        QJsonObject shop = rows.at(i % rows.size()).toObject();
        const QString name = QStringLiteral("shop%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        const QString database = shop.value(QStringLiteral("database")).toString();
        shop.insert(QStringLiteral("database"),
                    database.left(database.lastIndexOf(u'/') + 1) + name + QStringLiteral(".fdb"));
        shop.insert(QStringLiteral("group"), QStringLiteral("wave %1").arg(i / 100 + 1));
        const auto job = std::min_element(jobFree.begin(), jobFree.end());
        const qint64 ms = qint64(shop.value(QStringLiteral("seconds")).toDouble() * 1000) + 40;
        const QDateTime started = night.addMSecs(*job);
        *job += ms;
        shop.insert(QStringLiteral("started"), started.toString(Qt::ISODateWithMs));
        shop.insert(QStringLiteral("ended"), started.addMSecs(ms).toString(Qt::ISODateWithMs));
        for (const char *path : {"backup", "audit"}) {
            const QString file = shop.value(QLatin1String(path)).toString();
            if (!file.isEmpty())
                shop.insert(QLatin1String(path), file + QStringLiteral(".") + name);
        }
        chain.append(shop);
    }
    QJsonObject report = run;
    report.insert(QStringLiteral("shops"), chain);
    return report;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}   // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption shopsOption(QStringLiteral("shops"), QString(), QStringLiteral("N"));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption keepOption(QStringLiteral("keep"), QString(), QStringLiteral("FOLDER"));
    parser.addOptions({help, shopsOption, jsonOption, keepOption});
    if (!parser.parse(app.arguments()))
        refuse(parserRefusal(parser, app.arguments()));
    if (parser.isSet(help)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    int shops = 1000;
    if (parser.isSet(shopsOption)) {
        bool ok = false;
        shops = parser.value(shopsOption).toInt(&ok);
        if (!ok || shops < 1 || shops > 100000)
            refuse(QStringLiteral("--shops needs a whole number from 1 to 100000, not '%1'")
                       .arg(parser.value(shopsOption)));
    }
    if (!parser.positionalArguments().isEmpty())
        refuse(QStringLiteral("no arguments are taken, not '%1'").arg(parser.positionalArguments().first()));
    const QString jsonFile = parser.value(jsonOption);
    if (parser.isSet(jsonOption)) {
        const QString why = jsonFile.isEmpty() ? QStringLiteral("--json needs the name of the file to write")
                                               : BenchFigures::cannotWrite(jsonFile);
        if (!why.isEmpty()) {
            std::fprintf(stderr, "plimsoll-report-bench: %s\n", qPrintable(why));
            return 1;
        }
    }

    // plimsoll-apply runs from a folder of its own, with a registry of its own: its log and audit
    // files stay out of the build.
    QTemporaryDir work;
    const QString bin = QCoreApplication::applicationDirPath();
    const QString apply = work.filePath(QStringLiteral("plimsoll-apply"));
    const QString report = bin + QStringLiteral("/plimsoll-report");
    if (!QFile::copy(bin + QStringLiteral("/plimsoll-apply"), apply) || !QFileInfo(report).isExecutable()) {
        std::fprintf(stderr, "plimsoll-report-bench: plimsoll-apply and plimsoll-report are not beside this program\n");
        return 1;
    }
    QFile::setPermissions(apply, QFile::permissions(apply) | QFileDevice::ExeOwner);
    qputenv("PLIMSOLL_REGISTRY", QFile::encodeName(work.filePath(QStringLiteral("registry"))));

    BenchFigures figures;
    try {
        say(QStringLiteral("a real run on ten shops ..."));
        QStringList databases;
        for (int i = 0; i < 9; ++i) {
            shop::ShopRecipe recipe;
            recipe.database = work.filePath(QStringLiteral("shop%1.fdb").arg(i + 1));
            recipe.products = 400;
            recipe.seed = 7000 + quint32(i);
            shop::makeShop(recipe);
            databases << recipe.database;
        }
        shop::runSql(databases.last(),
                     {QStringLiteral("update TBL_VAT_CODES set VAT_TYPE = 9 where VAT_ID = %1").arg(shop::kTargetVat)});
        databases << work.filePath(QStringLiteral("closed.fdb"));
        SavedSelection selection;
        selection.nodes = {NodeRef::byName(QStringLiteral("NEWSPAPERS"))};
        const QString selectionFile = work.filePath(QStringLiteral("news.json"));
        writeSelectionFile(selectionFile, selection);
        const QString runReport = work.filePath(QStringLiteral("run.json"));
        const int applied = runToEnd(apply,
                                     QStringList{QStringLiteral("--selection"), selectionFile,
                                                 QStringLiteral("--quiet"), QStringLiteral("--report-json"), runReport}
                                         + databases);
        QFile runFile(runReport);
        if (applied < 0 || !runFile.open(QIODevice::ReadOnly))
            throw std::runtime_error("plimsoll-apply did not write its report");
        const QJsonObject run = QJsonDocument::fromJson(runFile.readAll()).object();

        const QString chainFile = work.filePath(QStringLiteral("chain.json"));
        {
            QFile f(chainFile);
            if (!f.open(QIODevice::WriteOnly))
                throw std::runtime_error("the chain's report cannot be written");
            f.write(QJsonDocument(chainReport(run, shops)).toJson(QJsonDocument::Indented));
        }
        const qint64 reportBytes = QFileInfo(chainFile).size();

        say(QStringLiteral("plimsoll-report on a report of %1 shops, five times ...").arg(shops));
        const QString page = work.filePath(QStringLiteral("chain.html"));
        std::vector<double> writes;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer clock;
            clock.start();
            const int code = runToEnd(report, {QStringLiteral("-o"), page, chainFile});
            writes.push_back(double(clock.nsecsElapsed()) / 1e6);
            if (code != 1)   // some shops need action
                throw std::runtime_error("plimsoll-report ended with exit code " + std::to_string(code));
        }
        const double writeMs = median(writes);
        const qint64 pageBytes = QFileInfo(page).size();

        say(QStringLiteral("headless Chromium loads the page, three times ..."));
        QByteArray measured;
        const int browser =
            runToEnd(QStringLiteral("python3"),
                     {QStringLiteral(PLIMSOLL_CHROMIUM_PAGE), QStringLiteral("--measure"), page}, &measured);
        const QJsonObject load = QJsonDocument::fromJson(measured).object();
        if (browser != 0 || !load.contains(QStringLiteral("load_ms")))
            throw std::runtime_error("Chromium could not load the page (apt-get install chromium python3)");
        const double loadMs = load.value(QStringLiteral("load_ms")).toDouble();
        const double navigationMs = load.value(QStringLiteral("navigation_ms")).toDouble();
        const int errors = int(load.value(QStringLiteral("errors")).toArray().size()
                               + load.value(QStringLiteral("requests_outside")).toArray().size());

        std::printf("the page of a roll-out of %d shops (made of the rows of a real run on %d shops; report %.0f kB)\n",
                    shops, int(databases.size()), double(reportBytes) / 1024.0);
        std::printf("shops | write ms | page kB | load ms | navigation ms | console errors + requests\n");
        std::printf("------|----------|---------|---------|---------------|--------------------------\n");
        std::printf("%5d | %8.0f | %7.0f | %7.0f | %13.0f | %d\n", shops, writeMs, double(pageBytes) / 1024.0, loadMs,
                    navigationMs, errors);
        std::printf("targets: write < 1000 ms, page < 1500 kB, load < 1000 ms\n");
        figures.add(QStringLiteral("report-write-ms"), shops, writeMs, 1000);
        figures.add(QStringLiteral("report-page-kb"), shops, double(pageBytes) / 1024.0, 1500);
        figures.add(QStringLiteral("report-load-ms"), shops, loadMs, 1000);
        figures.addUntargeted(QStringLiteral("report-navigation-ms"), shops, navigationMs);
        figures.add(QStringLiteral("report-console-errors-and-requests"), shops, errors, 0);
        if (parser.isSet(keepOption)) {
            const QDir keep(parser.value(keepOption));
            for (const QString &file : {chainFile, page}) {
                const QString to = keep.filePath(QFileInfo(file).fileName());
                QFile::remove(to);
                if (!QFile::copy(file, to))
                    throw std::runtime_error("cannot keep " + to.toStdString());
            }
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "plimsoll-report-bench: %s\n", e.what());
        return 1;
    }
    if (!jsonFile.isEmpty()) {
        try {
            figures.write(jsonFile);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "plimsoll-report-bench: %s\n", e.what());
            return 1;
        }
    }
    return 0;
}
