// plimsoll-rollout-bench [--shops N] [--products N]: a roll-out as a head office runs it, timed.
// N shops (default 20) of N products each (default 2,000) are made through the Firebird server on
// 127.0.0.1 in a scratch folder, and plimsoll-apply (from this program's folder) applies one
// saved selection (the newspapers and the dairy, by name) to all of them, once with --jobs 1 and
// once with --jobs 2, each on freshly made shops. Every shop gets its verified backup, its
// change with the trigger switched off and on, its audit file and its read-back check. Not run
// by ctest; the table goes to standard output.
#include "CommandLineStyle.h"
#include "SelectionFile.h"
#include "ShopMaker.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const char *const kUsage =
    "Usage: plimsoll-rollout-bench [--shops N] [--products N]\n"
    "Times plimsoll-apply on N shops (default 20) of N products (default 2000) each, made through\n"
    "the Firebird server on 127.0.0.1, with --jobs 1 and with --jobs 2.\n";

int wholeNumber(const QString &option, const QString &value)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < 1 || n > 1000000) {
        std::fputs(qPrintable(commandLineRefusal(
                       QStringLiteral("plimsoll-rollout-bench"),
                       QStringLiteral("%1 needs a whole number above 0, not '%2'").arg(option, value))),
                   stderr);
        std::exit(2);
    }
    return n;
}

struct Timing {
    int jobs;
    double seconds;
    int exitCode;
    int rows;
};

}   // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int shopCount = 20;
    int products = 2000;
    const QStringList args = QCoreApplication::arguments();
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    const QCommandLineOption shopsOption(QStringLiteral("shops"), QString(), QStringLiteral("N"));
    const QCommandLineOption productsOption(QStringLiteral("products"), QString(), QStringLiteral("N"));
    parser.addOptions({help, version, shopsOption, productsOption});
    QString why;
    if (!parser.parse(args))
        why = parserRefusal(parser, args);
    else if (!parser.positionalArguments().isEmpty())
        why = QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
    if (!why.isEmpty()) {
        std::fputs(qPrintable(commandLineRefusal(QStringLiteral("plimsoll-rollout-bench"), why)), stderr);
        return 2;
    }
    if (parser.isSet(help)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::fputs(qPrintable(versionText(QStringLiteral("plimsoll-rollout-bench"))), stdout);
        return 0;
    }
    if (parser.isSet(shopsOption))
        shopCount = wholeNumber(QStringLiteral("--shops"), parser.value(shopsOption));
    if (parser.isSet(productsOption))
        products = wholeNumber(QStringLiteral("--products"), parser.value(productsOption));

    // The program runs from a folder of its own, with a registry of its own: its log, audit files
    // and trigger notes stay out of the build.
    QTemporaryDir work;
    const QString program = work.filePath(QStringLiteral("plimsoll-apply"));
    if (!QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/plimsoll-apply"), program)) {
        std::fprintf(stderr, "plimsoll-rollout-bench: plimsoll-apply not found beside this program\n");
        return 1;
    }
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    qputenv("PLIMSOLL_REGISTRY", QFile::encodeName(work.filePath(QStringLiteral("registry"))));
    SavedSelection selection;
    selection.nodes = {NodeRef::byName(QStringLiteral("NEWSPAPERS")), NodeRef::byName(QStringLiteral("DAIRY"))};
    const QString selectionFile = work.filePath(QStringLiteral("rollout.json"));
    writeSelectionFile(selectionFile, selection);

    std::vector<Timing> timings;
    for (int jobs : {1, 2}) {
        std::fprintf(stderr, "making %d shops of %d products through 127.0.0.1 ...\n", shopCount, products);
        std::vector<std::unique_ptr<shop::ScratchDatabase>> shops;
        QStringList databases;
        for (int s = 0; s < shopCount; ++s) {
            shops.push_back(std::make_unique<shop::ScratchDatabase>(true));
            shop::ShopRecipe recipe;
            recipe.database = shops.back()->connectionString();
            recipe.products = products;
            recipe.departments = 16;
            recipe.seed = quint32(1000 + s);
            shop::makeShop(recipe);
            databases << recipe.database;
        }
        std::fprintf(stderr, "plimsoll-apply --jobs %d ...\n", jobs);
        const QString report = work.filePath(QStringLiteral("report-%1.csv").arg(jobs));
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        clock.start();
        run.start(program,
                  QStringList{QStringLiteral("--selection"), selectionFile, QStringLiteral("--jobs"),
                              QString::number(jobs), QStringLiteral("--report"), report}
                      + databases);
        run.waitForFinished(-1);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        run.readAllStandardOutput();
        int rows = 0;
        QFile csv(report);
        if (csv.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> lines = csv.readAll().split('\n');
            for (qsizetype l = 1; l < lines.size(); ++l) {
                const QList<QByteArray> fields = lines[l].split(',');
                for (int f = 2; f <= 5 && f < fields.size(); ++f)
                    rows += fields[f].toInt();
            }
        }
        timings.push_back({jobs, seconds, run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1, rows});
    }

    std::printf("rollout: %d shops of %d products through the server on 127.0.0.1 (backup, change, check)\n", shopCount,
                products);
    std::printf("jobs | total s | s per shop | rows changed | exit\n");
    std::printf("-----|---------|------------|--------------|-----\n");
    int failures = 0;
    for (const Timing &t : timings) {
        std::printf("%4d | %7.1f | %10.2f | %12d | %4d\n", t.jobs, t.seconds, t.seconds / shopCount, t.rows,
                    t.exitCode);
        failures += t.exitCode != 0;
    }
    return failures ? 1 : 0;
}
