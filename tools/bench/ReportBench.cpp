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
#include "BenchFiles.h"
#include "BenchMain.h"
#include "InputFile.h"
#include "OutputFile.h"
#include "ProgramCommandLine.h"
#include "SelectionFile.h"
#include "ShopMaker.h"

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
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char *const kProgram = "plimsoll-report-bench";

ProgramHelp reportBenchHelp()
{
    ProgramHelp help;
    help.program = QString::fromLatin1(kProgram);
    help.usage = {QStringLiteral("[--shops N] [--json FILE] [--keep FOLDER]")};
    help.description = QStringLiteral(
        "Makes a report of N shops from the rows of a real plimsoll-apply run on ten shops, and measures "
        "plimsoll-report writing its page, the page's size and headless Chromium loading it. plimsoll-apply and "
        "plimsoll-report are taken from this program's folder. Results on standard output.");
    help.options = {
        {{QStringLiteral("shops")},
         QStringLiteral("N"),
         QStringLiteral("the shops of the report (default 1000, at most 100000)")},
        {{QStringLiteral("json")},
         QStringLiteral("FILE"),
         QStringLiteral("also write every figure with its target to FILE (UTF-8 JSON)")},
        {{QStringLiteral("keep")},
         QStringLiteral("FOLDER"),
         QStringLiteral("keep the chain's report and its page in FOLDER (chain.json, chain.html)")},
    };
    help.sections = {{QStringLiteral("Exit codes"),
                      QStringLiteral("0 every measurement ran (whether or not it met its target).\n\n"
                                     "1 one failed, or FILE cannot be written.\n\n"
                                     "2 a bad command line: nothing was made.")}};
    return help;
}

struct ReportCommand {
    int shops = 1000;
    QString json;   // empty: no figures file
    QString keep;   // empty: nothing kept
};

// What the command line asks; raises ECommandLineRefused.
ReportCommand reportCommandOf(const TProgramCommandLine &line)
{
    if (!line.positional().isEmpty())
        throw ECommandLineRefused(
            QStringLiteral("%1 takes no arguments, not '%2'").arg(line.program(), line.positional().first()));
    ReportCommand c;
    c.shops = line.wholeNumber(QStringLiteral("shops"), 1, 100000, c.shops);
    c.json = line.nonEmptyValue(QStringLiteral("json")).value_or(QString());
    c.keep = line.nonEmptyValue(QStringLiteral("keep")).value_or(QString());
    return c;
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

// What headless Chromium measured of the page.
struct PageLoad {
    double loadMs = 0;
    double navigationMs = 0;
    int errors = 0;   // console errors and requests outside the page
};

// plimsoll-apply runs from a folder of its own, with a registry of its own: its log and audit
// files stay out of the build.
class TReportBench {
public:
    explicit TReportBench(ReportCommand command) : m_c(std::move(command))
    {
        const QString bin = QCoreApplication::applicationDirPath();
        m_apply = m_work.filePath(QStringLiteral("plimsoll-apply"));
        m_report = bin + QStringLiteral("/plimsoll-report");
        m_chainFile = m_work.filePath(QStringLiteral("chain.json"));
        m_page = m_work.filePath(QStringLiteral("chain.html"));
    }

    // Raises what a step raises.
    int run()
    {
        const QString bin = QCoreApplication::applicationDirPath();
        if (!QFileInfo(bin + QStringLiteral("/plimsoll-apply")).isExecutable() || !QFileInfo(m_report).isExecutable())
            throw std::runtime_error("plimsoll-apply and plimsoll-report are not beside this program");
        copyBenchFile(bin + QStringLiteral("/plimsoll-apply"), m_apply, 0700,
                      QStringLiteral("The copy of plimsoll-apply"));
        qputenv("PLIMSOLL_REGISTRY", QFile::encodeName(m_work.filePath(QStringLiteral("registry"))));

        const QJsonObject run = realRun();
        replaceFile(m_chainFile, QJsonDocument(chainReport(run, m_c.shops)).toJson(QJsonDocument::Indented), 0640,
                    QStringLiteral("The chain's report"));
        const qint64 reportBytes = QFileInfo(m_chainFile).size();
        const double writeMs = timeWrites();
        const qint64 pageBytes = QFileInfo(m_page).size();
        const PageLoad load = loadInBrowser();

        std::printf("the page of a roll-out of %d shops (made of the rows of a real run on %d shops; report %.0f kB)\n",
                    m_c.shops, m_realShops, double(reportBytes) / 1024.0);
        std::printf("shops | write ms | page kB | load ms | navigation ms | console errors + requests\n");
        std::printf("------|----------|---------|---------|---------------|--------------------------\n");
        std::printf("%5d | %8.0f | %7.0f | %7.0f | %13.0f | %d\n", m_c.shops, writeMs, double(pageBytes) / 1024.0,
                    load.loadMs, load.navigationMs, load.errors);
        std::printf("targets: write < 1000 ms, page < 1500 kB, load < 1000 ms\n");
        m_figures.add(QStringLiteral("report-write-ms"), m_c.shops, writeMs, 1000);
        m_figures.add(QStringLiteral("report-page-kb"), m_c.shops, double(pageBytes) / 1024.0, 1500);
        m_figures.add(QStringLiteral("report-load-ms"), m_c.shops, load.loadMs, 1000);
        m_figures.addUntargeted(QStringLiteral("report-navigation-ms"), m_c.shops, load.navigationMs);
        m_figures.add(QStringLiteral("report-console-errors-and-requests"), m_c.shops, load.errors, 0);
        keep();
        if (!m_c.json.isEmpty())
            m_figures.write(m_c.json);
        return 0;
    }

private:
    // Ten shops on the embedded engine (one refused: its target code is of another type; one
    // without its database: no such file), the newspapers rolled out to them; the run's report.
    QJsonObject realRun()
    {
        say(QStringLiteral("a real run on ten shops ..."));
        QStringList databases;
        for (int i = 0; i < 9; ++i) {
            shop::ShopRecipe recipe;
            recipe.database = m_work.filePath(QStringLiteral("shop%1.fdb").arg(i + 1));
            recipe.products = 400;
            recipe.seed = 7000 + quint32(i);
            shop::makeShop(recipe);
            databases << recipe.database;
        }
        shop::runSql(databases.last(),
                     {QStringLiteral("update TBL_VAT_CODES set VAT_TYPE = 9 where VAT_ID = %1").arg(shop::kTargetVat)});
        databases << m_work.filePath(QStringLiteral("closed.fdb"));
        m_realShops = int(databases.size());
        SavedSelection selection;
        selection.nodes = {NodeRef::byName(QStringLiteral("NEWSPAPERS"))};
        const QString selectionFile = m_work.filePath(QStringLiteral("news.json"));
        writeSelectionFile(selectionFile, selection);
        const QString runReport = m_work.filePath(QStringLiteral("run.json"));
        const int applied = runToEnd(m_apply,
                                     QStringList{QStringLiteral("--selection"), selectionFile,
                                                 QStringLiteral("--quiet"), QStringLiteral("--report-json"), runReport}
                                         + databases);
        if (applied < 0 || !QFileInfo::exists(runReport))
            throw std::runtime_error("plimsoll-apply did not write its report");
        return QJsonDocument::fromJson(readPlainFile(runReport, QStringLiteral("The report of plimsoll-apply")).bytes)
            .object();
    }

    // plimsoll-report writing the page of the chain: the whole program, the median of five runs.
    double timeWrites()
    {
        say(QStringLiteral("plimsoll-report on a report of %1 shops, five times ...").arg(m_c.shops));
        std::vector<double> writes;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer clock;
            clock.start();
            const int code = runToEnd(m_report, {QStringLiteral("-o"), m_page, m_chainFile});
            writes.push_back(double(clock.nsecsElapsed()) / 1e6);
            if (code != 1)   // some shops need action
                throw std::runtime_error("plimsoll-report ended with exit code " + std::to_string(code));
        }
        return median(writes);
    }

    // Headless Chromium loading the page until its script has built the table (a fresh browser
    // each time, the median of three).
    PageLoad loadInBrowser()
    {
        say(QStringLiteral("headless Chromium loads the page, three times ..."));
        QByteArray measured;
        const int browser =
            runToEnd(QStringLiteral("python3"),
                     {QStringLiteral(PLIMSOLL_CHROMIUM_PAGE), QStringLiteral("--measure"), m_page}, &measured);
        const QJsonObject load = QJsonDocument::fromJson(measured).object();
        if (browser != 0 || !load.contains(QStringLiteral("load_ms")))
            throw std::runtime_error("Chromium could not load the page (apt-get install chromium python3)");
        PageLoad page;
        page.loadMs = load.value(QStringLiteral("load_ms")).toDouble();
        page.navigationMs = load.value(QStringLiteral("navigation_ms")).toDouble();
        page.errors = int(load.value(QStringLiteral("errors")).toArray().size()
                          + load.value(QStringLiteral("requests_outside")).toArray().size());
        return page;
    }

    // --keep: the chain's report and its page copied into the folder.
    void keep() const
    {
        if (m_c.keep.isEmpty())
            return;
        const QDir folder(m_c.keep);
        for (const QString &file : {m_chainFile, m_page})
            copyBenchFile(file, folder.filePath(QFileInfo(file).fileName()), 0644, QStringLiteral("The kept copy"));
    }

    ReportCommand m_c;
    QTemporaryDir m_work;
    QString m_apply;
    QString m_report;
    QString m_chainFile;
    QString m_page;
    int m_realShops = 0;
    BenchFigures m_figures;
};

}   // namespace

int main(int argc, char **argv)
{
    return runBenchMain<TReportBench>(argc, argv, kProgram, reportBenchHelp(), reportCommandOf);
}
