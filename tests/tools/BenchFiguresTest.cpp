// The benchmark's figures as a script reads them: one entry per figure and size with its target and
// whether it met it (a ceiling: at most the target), written as a whole file of UTF-8 JSON.
#include "BenchFigures.h"
#include "BenchFiles.h"
#include "Errors.h"
#include "ProtectedFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>

namespace {

QJsonArray figuresOf(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << qPrintable(error.errorString());
    EXPECT_TRUE(doc.isObject());
    return doc.object().value(QStringLiteral("figures")).toArray();
}

TEST(BenchFigures, EveryFigureIsWrittenWithItsTargetAndWhetherItWasMet)
{
    struct Row {
        const char *name;
        int products;
        double value;
        double target;
        bool met;
    };
    // Below, on and just above the target.
    const Row rows[] = {{"load-ratio", 10000, 1.06, 1.5, true},
                        {"load-ratio", 200000, 1.5, 1.5, true},
                        {"start-ms", 200000, 1000.5, 1000, false},
                        {"find-ms", 200000, 13.6, 50, true}};
    BenchFigures figures;
    for (const Row &r : rows)
        figures.add(QString::fromLatin1(r.name), r.products, r.value, r.target);
    figures.addUntargeted(QStringLiteral("start-peak-mb"), 200000, 183.25);

    const QJsonArray list = figuresOf(figures.toJson());
    ASSERT_EQ(list.size(), 5);
    for (qsizetype i = 0; i < 4; ++i) {
        const QJsonObject f = list.at(i).toObject();
        const Row &r = rows[i];
        EXPECT_EQ(f.value("name").toString(), QString::fromLatin1(r.name));
        EXPECT_EQ(f.value("products").toInt(), r.products);
        EXPECT_DOUBLE_EQ(f.value("value").toDouble(), r.value);
        EXPECT_DOUBLE_EQ(f.value("target").toDouble(), r.target);
        ASSERT_TRUE(f.value("met").isBool()) << r.name;
        EXPECT_EQ(f.value("met").toBool(), r.met) << r.name << " " << r.value;
    }
    // A figure without a target says so instead of claiming to meet one.
    const QJsonObject untargeted = list.at(4).toObject();
    EXPECT_EQ(untargeted.value("name").toString(), QStringLiteral("start-peak-mb"));
    EXPECT_DOUBLE_EQ(untargeted.value("value").toDouble(), 183.25);
    EXPECT_TRUE(untargeted.value("target").isNull());
    EXPECT_TRUE(untargeted.value("met").isNull());
}

// A ratio against its floor is measured from pairs of runs taking turns: the figure is the median
// of the pairs' ratios (program / floor, never the ratio of the medians), the spread their lowest
// and highest.
TEST(PairedRatio, TheMedianOfThePairsRatiosWithTheirSpread)
{
    struct Row {
        const char *label;
        QList<RunPair> pairs;   // {floor ms, program ms}
        double median, min, max;
    };
    const Row rows[] = {
        {"one pair", {{200, 250}}, 1.25, 1.25, 1.25},
        // Odd: the middle ratio (1.3), whatever order the pairs came in; the one disturbed pair
        // (2.0) moves the spread, not the figure. The medians of each side (100 and 120) would give
        // 1.2.
        {"odd count", {{100, 200}, {50, 55}, {100, 120}, {200, 260}, {80, 120}}, 1.3, 1.1, 2.0},
        // Even: the mean of the two middle ratios, 1.1 and 1.3.
        {"even count", {{100, 150}, {100, 110}, {10, 13}, {100, 105}}, 1.2, 1.05, 1.5},
        {"two pairs", {{100, 90}, {100, 130}}, 1.1, 0.9, 1.3},
    };
    for (const Row &r : rows) {
        const PairedRatio ratio = pairedRatio(r.pairs);
        EXPECT_DOUBLE_EQ(ratio.median, r.median) << r.label;
        EXPECT_DOUBLE_EQ(ratio.min, r.min) << r.label;
        EXPECT_DOUBLE_EQ(ratio.max, r.max) << r.label;
        EXPECT_EQ(ratio.pairs, r.pairs.size()) << r.label;
    }
}

TEST(PairedRatio, APairWithoutAFloorOrNoPairsAtAllIsRefused)
{
    EXPECT_THROW(pairedRatio({}), std::invalid_argument);
    EXPECT_THROW(pairedRatio({{100, 120}, {0, 120}}), std::invalid_argument);
    EXPECT_THROW(pairedRatio({{-5, 120}}), std::invalid_argument);
    EXPECT_THROW(pairedRatio({{100, std::numeric_limits<double>::quiet_NaN()}}), std::invalid_argument);
    EXPECT_THROW(medianOf({}), std::invalid_argument);
}

// The figure of a ratio from pairs is its median, judged against the target; its spread and the
// number of pairs are written beside it. Other figures have no such fields.
TEST(BenchFigures, ARatioFromPairsIsWrittenAsItsMedianWithItsSpread)
{
    BenchFigures figures;
    // The median meets the target although the worst pair does not, and the other way round.
    figures.add("apply-ratio", 200000, pairedRatio({{100, 104}, {100, 130}, {100, 101}}), 1.1);
    figures.add("load-ratio-busy", 10000, pairedRatio({{100, 131}, {100, 125}, {100, 140}, {100, 135}}), 1.3);
    figures.add("count-ms", 200000, 0.5, 5);

    const QJsonArray list = figuresOf(figures.toJson());
    ASSERT_EQ(list.size(), 3);
    const QJsonObject apply = list.at(0).toObject();
    EXPECT_DOUBLE_EQ(apply.value("value").toDouble(), 1.04);
    EXPECT_DOUBLE_EQ(apply.value("min").toDouble(), 1.01);
    EXPECT_DOUBLE_EQ(apply.value("max").toDouble(), 1.3);
    EXPECT_EQ(apply.value("pairs").toInt(), 3);
    EXPECT_DOUBLE_EQ(apply.value("target").toDouble(), 1.1);
    EXPECT_EQ(apply.value("met"), QJsonValue(true));

    const QJsonObject busy = list.at(1).toObject();
    EXPECT_DOUBLE_EQ(busy.value("value").toDouble(), 1.33);
    EXPECT_DOUBLE_EQ(busy.value("min").toDouble(), 1.25);
    EXPECT_EQ(busy.value("pairs").toInt(), 4);
    EXPECT_EQ(busy.value("met"), QJsonValue(false));

    const QJsonObject plain = list.at(2).toObject();
    for (const char *field : {"min", "max", "pairs"})
        EXPECT_FALSE(plain.contains(QLatin1String(field))) << field;

    // A spread that is no number, or no pairs behind it, is refused like any figure that is none.
    EXPECT_THROW(figures.add("apply-ratio", 10, PairedRatio{1.0, 1.0, 1.0, 0}, 1.1), std::invalid_argument);
    EXPECT_THROW(figures.add("apply-ratio", 10, PairedRatio{1.0, std::numeric_limits<double>::infinity(), 1.0, 2}, 1.1),
                 std::invalid_argument);
    EXPECT_EQ(figures.figures().size(), 3);
}

TEST(BenchFigures, AFigureThatIsNotANumberIsRefused)
{
    // JSON has no NaN or infinity: Qt would write them as null, a figure no script can check.
    BenchFigures figures;
    EXPECT_THROW(figures.add("load-ratio", 10, std::numeric_limits<double>::quiet_NaN(), 1.5), std::invalid_argument);
    EXPECT_THROW(figures.add("load-ratio", 10, std::numeric_limits<double>::infinity(), 1.5), std::invalid_argument);
    EXPECT_THROW(figures.addUntargeted("start-peak-mb", 10, std::numeric_limits<double>::quiet_NaN()),
                 std::invalid_argument);
    EXPECT_TRUE(figures.figures().isEmpty());
}

TEST(BenchFigures, TheFileIsReplacedAsAWholeAndAnUnwritablePlaceIsToldBeforehand)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("figures.json");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(4096, 'x'));   // longer than what replaces it
    }
    EXPECT_TRUE(BenchFigures::cannotWrite(path).isEmpty());
    BenchFigures figures;
    figures.add("count-ms", 200000, 0.536, 5);
    figures.write(path);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QJsonArray list = figuresOf(written.readAll());
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.at(0).toObject().value("name").toString(), QStringLiteral("count-ms"));

    // A missing folder and a folder in the file's place: told, nothing left behind.
    const QString missing = dir.filePath("no/such/folder/figures.json");
    EXPECT_FALSE(BenchFigures::cannotWrite(missing).isEmpty());
    EXPECT_FALSE(BenchFigures::cannotWrite(dir.path()).isEmpty());
    EXPECT_THROW(figures.write(missing), std::runtime_error);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"figures.json"});
}

// The figures and the bench's copies go through the one door for files: a link in the file's
// place is replaced, never written through; a file the process reads is never written over; and a
// copy gets the mode it is given whatever the umask.
TEST(BenchFigures, AWriteNeverGoesThroughALinkNorOverAFileThisProcessReads)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath("elsewhere.txt");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept");
    }
    const QString link = dir.filePath("figures.json");
    ASSERT_TRUE(QFile::link(target, link));
    BenchFigures figures;
    figures.add("count-ms", 200000, 0.5, 5);
    figures.write(link);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    QFile written(link);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(figuresOf(written.readAll()).size(), 1);
    QFile other(target);
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), QByteArray("kept"));

    // The copy of a shop onto a database this process opens is refused; the database stays.
    const QString database = dir.filePath("shop.fdb");
    const mode_t umask = ::umask(022);
    copyBenchFile(target, database, 0666, QStringLiteral("The copy of the shop"));
    ::umask(umask);
    EXPECT_EQ(QFileInfo(database).permissions() & QFileDevice::WriteOther, QFileDevice::WriteOther);
    protectExistingFile(database, QStringLiteral("the database, which this run opens"));
    EXPECT_THROW(copyBenchFile(link, database, 0666, QStringLiteral("The copy of the shop")), EInOutError);
    EXPECT_THROW(figures.write(database), std::runtime_error);
    QFile shop(database);
    ASSERT_TRUE(shop.open(QIODevice::ReadOnly));
    EXPECT_EQ(shop.readAll(), QByteArray("kept"));
    forgetProtectedFilesForTesting();
}

}   // namespace
