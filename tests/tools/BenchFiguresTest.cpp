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
