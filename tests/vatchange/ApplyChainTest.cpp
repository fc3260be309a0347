// A roll-out over a chain is never finished in one go: its second run finds every shop up to date
// and writes nothing; a resumed run contacts only the shops that were not done; an unreachable
// shop is tried again while the others go on; the report says when, how often and with which
// code and selection, in CSV and in JSON.
#include "ApplyFixture.h"

#include "ApplyReport.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <sys/stat.h>

namespace {

using namespace applytest;

// Every file below a shop's folder with its size and time of change: what a run wrote there
// (the database itself left out: the engine writes to it whenever it is opened).
QStringList filesWithTimes(const QString &folder)
{
    QStringList files;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QFileInfo info(it.next());
        if (info.suffix() == QLatin1String("fdb"))
            continue;
        files << QStringLiteral("%1 %2 %3")
                     .arg(info.filePath())
                     .arg(info.size())
                     .arg(info.lastModified().toMSecsSinceEpoch());
    }
    files.sort();
    return files;
}

class ApplyChain : public ApplyProgram {
protected:
    ApplyChain()
    {
        selection.nodes = {NodeRef::byName(QStringLiteral("NEWSPAPERS"))};
        selectionFile = writeSelection(QStringLiteral("news.json"), selection);
    }
    QStringList args(const QStringList &more) const
    {
        return QStringList{QStringLiteral("--selection"), selectionFile} + more;
    }

    SavedSelection selection;
    QString selectionFile;
};

TEST_F(ApplyChain, ASecondRunFindsEveryShopUpToDateAndWritesNothing)
{
    std::vector<TestShop> shops;
    QStringList databases;
    for (quint32 seed : {91u, 92u})
        shops.push_back(makeTestShop(false, 150, 8, seed));
    shops.push_back(makeTestShop(true, 150, 8, 93));
    for (const TestShop &s : shops)
        databases << s.database();
    ASSERT_EQ(run(args(databases)).exitCode, 0);
    const QStringList audits = auditFiles();
    ASSERT_EQ(audits.size(), 3);
    QStringList files;
    for (const TestShop &s : shops)
        files << filesWithTimes(s.folder());

    const QString report = folder.filePath(QStringLiteral("second.csv"));
    const ProgramRun second = run(args(QStringList{QStringLiteral("--report"), report} + databases));
    EXPECT_EQ(second.exitCode, 0) << second.out.toStdString() << second.err.toStdString();
    for (const QString &db : databases) {
        const QString line = second.lines().filter(db + QStringLiteral(": ")).value(0);
        EXPECT_TRUE(line.startsWith(db
                                    + QStringLiteral(": up-to-date: every row already holds VAT code 5: no backup "
                                                     "made, nothing written")))
            << line.toStdString();
        EXPECT_EQ(reportRows(report).value(db).value(1), QStringLiteral("up-to-date"));
    }
    EXPECT_EQ(second.lines().last().section(u':', 1).trimmed(), QStringLiteral("3 up-to-date"));
    // No backup, no audit file, no other file made or changed at any shop.
    QStringList after;
    for (const TestShop &s : shops)
        after << filesWithTimes(s.folder());
    EXPECT_EQ(after, files);
    EXPECT_EQ(auditFiles(), audits);
}

TEST_F(ApplyChain, AResumedRunContactsOnlyTheShopsThatWereNotDone)
{
    std::vector<TestShop> shops;
    for (quint32 seed : {94u, 95u, 96u})
        shops.push_back(makeTestShop(false, 120, 8, seed));
    const QString late = shops[2].database();
    const QMap<QString, QString> beforeLate = codes(late);
    const QString away = shops[2].folder() + QStringLiteral("/away.fdb");
    ASSERT_TRUE(QFile::rename(late, away));   // the shop's disk is not there

    const QString first = folder.filePath(QStringLiteral("first.csv"));
    const QStringList databases{shops[0].database(), shops[1].database(), late};
    const ProgramRun r1 = run(args(QStringList{QStringLiteral("--report"), first} + databases));
    EXPECT_EQ(r1.exitCode, 1);
    EXPECT_EQ(reportRows(first).value(late).value(1), QStringLiteral("no-database"));

    // Now the two done shops are not there either: a run that contacted them would say so.
    ASSERT_TRUE(QFile::rename(away, late));
    for (int i : {0, 1})
        ASSERT_TRUE(QFile::rename(shops[size_t(i)].database(), shops[size_t(i)].folder() + QStringLiteral("/off.fdb")));
    const QString second = folder.filePath(QStringLiteral("second.csv"));
    const ProgramRun r2 =
        run(args(QStringList{QStringLiteral("--resume"), first, QStringLiteral("--report"), second} + databases));
    EXPECT_EQ(r2.exitCode, 0) << r2.out.toStdString() << r2.err.toStdString();
    const QMap<QString, QStringList> rows = reportRows(second);
    for (int i : {0, 1}) {
        EXPECT_EQ(rows.value(shops[size_t(i)].database()).value(1), QStringLiteral("skipped"));
        EXPECT_TRUE(rows.value(shops[size_t(i)].database()).value(9).startsWith(QStringLiteral("done in ") + first));
    }
    EXPECT_EQ(rows.value(late).value(1), QStringLiteral("done"));
    EXPECT_EQ(codes(late), changed(late, selection, beforeLate));

    // A report of another selection is no report of this one.
    SavedSelection other;
    other.nodes = {NodeRef::byName(QStringLiteral("DAIRY"))};
    const QString otherFile = writeSelection(QStringLiteral("dairy.json"), other);
    const ProgramRun refused =
        run({QStringLiteral("--selection"), otherFile, QStringLiteral("--resume"), first, shops[0].database()});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("was made for another selection"))) << refused.err.toStdString();
}

// A JSON report resumes as its CSV does, also one gathered elsewhere in the same schema (a fleet
// engine's, with fields of its own and the shops in another order); one that is no report, or of
// another selection, is refused before any shop is touched.
TEST_F(ApplyChain, AJsonReportResumesAsItsCsvDoes)
{
    std::vector<TestShop> shops;
    for (quint32 seed : {97u, 98u})
        shops.push_back(makeTestShop(false, 120, 8, seed));
    const QStringList databases{shops[0].database(), shops[1].database()};
    const QString first = folder.filePath(QStringLiteral("first.json"));
    ASSERT_EQ(run(args(QStringList{QStringLiteral("--report-json"), first, databases[0]})).exitCode, 0);

    QFile f(first);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QJsonObject report = QJsonDocument::fromJson(f.readAll()).object();
    QJsonArray gatheredShops;
    QJsonObject notStarted;
    notStarted.insert(QStringLiteral("database"), databases[1]);
    notStarted.insert(QStringLiteral("outcome"), QStringLiteral("cancelled"));
    notStarted.insert(QStringLiteral("group"), QStringLiteral("wave 2"));
    gatheredShops.append(notStarted);
    QJsonObject done = report.value(QStringLiteral("shops")).toArray().at(0).toObject();
    done.insert(QStringLiteral("group"), QStringLiteral("wave 1"));
    done.insert(QStringLiteral("host"), QStringLiteral("shop-one"));
    gatheredShops.append(done);
    report.insert(QStringLiteral("shops"), gatheredShops);
    report.remove(QStringLiteral("peak_memory_kb"));
    const QString gathered = writeFile(QStringLiteral("gathered.json"), QJsonDocument(report).toJson());

    // The shop done is not contacted again (it cannot be reached now), the one cancelled is run.
    ASSERT_TRUE(QFile::rename(databases[0], shops[0].folder() + QStringLiteral("/off.fdb")));
    const QString second = folder.filePath(QStringLiteral("second.csv"));
    const ProgramRun r =
        run(args(QStringList{QStringLiteral("--resume"), gathered, QStringLiteral("--report"), second} + databases));
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    const QMap<QString, QStringList> rows = reportRows(second);
    EXPECT_EQ(rows.value(databases[0]).value(1), QStringLiteral("skipped"));
    EXPECT_TRUE(rows.value(databases[0]).value(9).startsWith(QStringLiteral("done in ") + gathered))
        << rows.value(databases[0]).value(9).toStdString();
    EXPECT_EQ(rows.value(databases[1]).value(1), QStringLiteral("done"));

    struct Refused {
        const char *name;
        QByteArray bytes;
        const char *says;
    };
    QJsonObject otherSelection = report;
    otherSelection.insert(QStringLiteral("shops"),
                          QJsonArray{QJsonObject{{QStringLiteral("database"), databases[0]},
                                                 {QStringLiteral("outcome"), QStringLiteral("done")},
                                                 {QStringLiteral("selection_sha256"), QStringLiteral("00ff")}}});
    for (const Refused &c :
         {Refused{"broken.json", "{\"shops\": [", "its JSON cannot be read"},
          Refused{"noshops.json", "{\"selection_sha256\": \"x\"}", "its JSON has no list \"shops\""},
          Refused{"nodatabase.json", "{\"shops\": [{\"outcome\": \"done\"}]}", "a shop of its JSON has no database"},
          Refused{"other.json", QJsonDocument(otherSelection).toJson(), "was made for another selection"}}) {
        SCOPED_TRACE(c.name);
        const ProgramRun refused = run(args(
            QStringList{QStringLiteral("--resume"), writeFile(QString::fromLatin1(c.name), c.bytes), databases[1]}));
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_TRUE(refused.err.contains(QString::fromUtf8(c.says))) << refused.err.toStdString();
        EXPECT_TRUE(refused.out.isEmpty());
    }
}

// An unreachable shop is tried again while the others go on; the report keeps its last outcome
// and the number of tries, and says the same in JSON as in CSV.
TEST_F(ApplyChain, ARetrySucceedsOnItsSecondTry)
{
    const TestShop reachable = makeTestShop(false, 120, 8, 97);
    const TestShop late = makeTestShop(true, 120, 8, 98);
    const QMap<QString, QString> before = codes(late.database());
    // Its server cannot open the database for a while: its folder is closed to the server's user.
    // (A database file that is not there is never tried again.)
    const QByteArray lateFolder = QFile::encodeName(late.folder());
    struct stat open {};
    ASSERT_EQ(::stat(lateFolder.constData(), &open), 0);
    ASSERT_EQ(::chmod(lateFolder.constData(), 0700), 0);

    const QString report = folder.filePath(QStringLiteral("night.csv"));
    const QString json = folder.filePath(QStringLiteral("night.json"));
    QProcess p;
    p.setWorkingDirectory(folder.path());
    p.start(program,
            args({QStringLiteral("--retry"), QStringLiteral("2"), QStringLiteral("--retry-wait"), QStringLiteral("2"),
                  QStringLiteral("--report"), report, QStringLiteral("--report-json"), json, late.database(),
                  reachable.database()}));
    // Once the first try has failed (and been said), the server may open it again.
    QString err;
    QElapsedTimer clock;
    clock.start();
    while (!err.contains(QStringLiteral("unreachable, try 1 of 3")) && clock.elapsed() < 60000
           && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(100);
        err += QString::fromLocal8Bit(p.readAllStandardError());
    }
    ASSERT_TRUE(err.contains(late.database() + QStringLiteral(": unreachable, try 1 of 3; trying again in 2 s")))
        << err.toStdString();
    ASSERT_EQ(::chmod(lateFolder.constData(), open.st_mode & 07777), 0);
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString();
    EXPECT_EQ(codes(late.database()), changed(late.database(), selection, before));

    const QMap<QString, QStringList> rows = reportRows(report);
    const QStringList row = rows.value(late.database());
    ASSERT_EQ(row.size(), 16);
    EXPECT_EQ(row[1], QStringLiteral("done"));
    EXPECT_EQ(row[12], QStringLiteral("2"));   // tries
    EXPECT_EQ(rows.value(reachable.database()).value(12), QStringLiteral("1"));
    EXPECT_EQ(row[13], QString::number(shop::kTargetVat));
    QFile selectionBytes(selectionFile);
    ASSERT_TRUE(selectionBytes.open(QIODevice::ReadOnly));
    EXPECT_EQ(row[14], sha256Of(selectionBytes.readAll()));
    const QDateTime started = QDateTime::fromString(row[10], Qt::ISODateWithMs);
    const QDateTime ended = QDateTime::fromString(row[11], Qt::ISODateWithMs);
    EXPECT_TRUE(started.isValid() && ended.isValid() && started <= ended) << row[10].toStdString();
    // The local time with its offset from UTC ("Z" or "+hh:mm"), which makes the moment exact.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("(Z|[+-]\\d\\d:\\d\\d)$")).match(row[10]).hasMatch())
        << row[10].toStdString();

    // The JSON holds the same rows with the same values.
    QFile f(json);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject doc = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_EQ(doc.value(QStringLiteral("selection_sha256")).toString(), row[14]);
    const QJsonArray shops = doc.value(QStringLiteral("shops")).toArray();
    ASSERT_EQ(shops.size(), 2);
    for (const QJsonValue &value : shops) {
        const QJsonObject o = value.toObject();
        const QStringList csv = rows.value(o.value(QStringLiteral("database")).toString());
        ASSERT_EQ(csv.size(), 16) << o.value(QStringLiteral("database")).toString().toStdString();
        EXPECT_EQ(o.value(QStringLiteral("outcome")).toString(), csv[1]);
        EXPECT_EQ(o.value(QStringLiteral("products")).toInt(), csv[5].toInt());
        EXPECT_EQ(o.value(QStringLiteral("backup")).toString(), csv[6]);
        EXPECT_EQ(o.value(QStringLiteral("audit")).toString(), csv[7]);
        EXPECT_EQ(o.value(QStringLiteral("started")).toString(), csv[10]);
        EXPECT_EQ(o.value(QStringLiteral("tries")).toInt(), csv[12].toInt());
        EXPECT_EQ(o.value(QStringLiteral("target_vat_id")).toInt(), csv[13].toInt());
        EXPECT_GT(o.value(QStringLiteral("times_ms")).toObject().value(QStringLiteral("change")).toInt(-1), -1);
    }
}

// A shops file names groups ("[north]"): each shop's group goes into both reports; the JSON says
// the run and, per shop, the rows it wrote by table and code before -> after, which add up to its
// counts; a run resumed from that JSON skips the shops it says are done; --report-html writes the
// page of the run beside the reports, and never over a file the run reads.
TEST_F(ApplyChain, GroupsOfTheShopsFileTheRunInTheJsonAndItsPage)
{
    const TestShop north = makeTestShop(false, 150, 8, 71);
    const TestShop south = makeTestShop(false, 150, 8, 72);
    const QString missing = folder.filePath(QStringLiteral("closed.fdb"));
    const QString shopsFile = writeFile(QStringLiteral("chain.shops"),
                                        ("# the chain\n[north]\n" + north.database() + "\n\n[south & <west>]\n"
                                         + south.database() + "\n[]\n" + missing + "\n")
                                            .toUtf8());
    const QString csv = folder.filePath(QStringLiteral("night.csv"));
    const QString json = folder.filePath(QStringLiteral("night.json"));
    const QString page = folder.filePath(QStringLiteral("night.html"));
    const ProgramRun r = run(args({QStringLiteral("--shops"), shopsFile, QStringLiteral("--report"), csv,
                                   QStringLiteral("--report-json"), json, QStringLiteral("--report-html"), page}));
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    const QMap<QString, QStringList> rows = reportRows(csv);
    EXPECT_EQ(rows.value(north.database()).value(15), QStringLiteral("north"));
    EXPECT_EQ(rows.value(south.database()).value(15), QStringLiteral("south & <west>"));
    EXPECT_EQ(rows.value(missing).value(15), QString());
    EXPECT_EQ(rows.value(missing).value(1), QStringLiteral("no-database"));

    QFile f(json);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject doc = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_EQ(doc.value(QStringLiteral("report")).toString(), QStringLiteral("plimsoll-apply"));
    EXPECT_EQ(doc.value(QStringLiteral("selection")).toString(), selectionFile);
    EXPECT_EQ(doc.value(QStringLiteral("target")).toString(),
              QStringLiteral("the VAT code of type 2 valid on 2022-12-31"));
    EXPECT_FALSE(doc.contains(QStringLiteral("at")));
    for (const QJsonValue &v : doc.value(QStringLiteral("shops")).toArray()) {
        const QJsonObject o = v.toObject();
        const QString database = o.value(QStringLiteral("database")).toString();
        EXPECT_EQ(o.value(QStringLiteral("group")).toString(), rows.value(database).value(15));
        EXPECT_FALSE(o.value(QStringLiteral("check_failed")).toBool());
        if (o.value(QStringLiteral("outcome")).toString() != QLatin1String("done"))
            continue;
        EXPECT_EQ(o.value(QStringLiteral("target_vat_description")).toString(), QStringLiteral("Zero rated 0%"));
        // Every row written, by its table, from the code it held to the target.
        QMap<QString, int> byTable;
        for (const QJsonValue &c : o.value(QStringLiteral("changes")).toArray()) {
            EXPECT_EQ(c.toObject().value(QStringLiteral("to")).toInt(), shop::kTargetVat);
            EXPECT_NE(c.toObject().value(QStringLiteral("from")).toInt(), shop::kTargetVat);
            byTable[c.toObject().value(QStringLiteral("table")).toString()] +=
                c.toObject().value(QStringLiteral("rows")).toInt();
        }
        EXPECT_EQ(byTable.value(QStringLiteral("TBL_PRODUCTS")), o.value(QStringLiteral("products")).toInt())
            << database.toStdString();
        EXPECT_EQ(byTable.value(QStringLiteral("TBL_DEPARTMENTS")), o.value(QStringLiteral("departments")).toInt());
        EXPECT_EQ(byTable.value(QStringLiteral("TBL_SUB_DEPARTMENTS")),
                  o.value(QStringLiteral("sub_departments")).toInt());
        EXPECT_EQ(byTable.value(QStringLiteral("TBL_L3DEPARTMENTS")),
                  o.value(QStringLiteral("l3_departments")).toInt());
        const QJsonObject codes = o.value(QStringLiteral("vat_codes")).toObject();
        EXPECT_EQ(codes.value(QString::number(shop::kTargetVat)).toString(), QStringLiteral("Zero rated 0%"));
        EXPECT_EQ(codes.value(QString::number(shop::kNewsVat)).toString(),
                  QStringLiteral("Second reduced 9% \u2013 newspapers"));
    }

    // The page: the roll-out's, its markup as text, the shop without its database with its --resume
    // command.
    QFile html(page);
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(html.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("<!DOCTYPE html>")));
    EXPECT_TRUE(text.contains(QStringLiteral("south &amp; &lt;west&gt;")));
    EXPECT_FALSE(text.contains(QStringLiteral("<west>")));
    EXPECT_TRUE(text.contains(QStringLiteral("Needs action: 1 shop")));
    EXPECT_TRUE(text.contains(QStringLiteral("--resume ") + json + u' ' + missing)) << text.toStdString();

    // Resumed from the JSON: the shops done are skipped, the closed one is tried again.
    const QString resumed = folder.filePath(QStringLiteral("morning.csv"));
    const ProgramRun again = run(args(
        {QStringLiteral("--shops"), shopsFile, QStringLiteral("--resume"), json, QStringLiteral("--report"), resumed}));
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(reportRows(resumed).value(north.database()).value(1), QStringLiteral("skipped"));
    EXPECT_EQ(reportRows(resumed).value(south.database()).value(1), QStringLiteral("skipped"));
    EXPECT_EQ(reportRows(resumed).value(missing).value(1), QStringLiteral("no-database"));

    // The page never replaces what the run reads, nor another report.
    for (const QStringList &more :
         {QStringList{QStringLiteral("--report-html"), shopsFile},
          QStringList{QStringLiteral("--report-html"), csv, QStringLiteral("--report"), csv},
          QStringList{QStringLiteral("--report-html"), folder.filePath(QStringLiteral("none/p.html"))}}) {
        const ProgramRun refused = run(args(QStringList{QStringLiteral("--shops"), shopsFile} + more));
        EXPECT_EQ(refused.exitCode, 2) << more.join(u' ').toStdString();
        EXPECT_TRUE(refused.out.isEmpty()) << refused.out.toStdString();
    }
}

// --quiet leaves the summary: its line, and below it the shops that need action, one line each
// with its cause (none when every shop is done).
TEST_F(ApplyChain, QuietLeavesOnlyTheSummary)
{
    const TestShop shop = makeTestShop(false, 100, 6, 99);
    const QString missing = folder.filePath(QStringLiteral("missing.fdb"));
    const ProgramRun r = run(args({QStringLiteral("--quiet"), shop.database(), missing}));
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.lines().size(), 3) << r.out.toStdString();
    EXPECT_TRUE(r.lines()[0].startsWith(QStringLiteral("2 shops in "))) << r.out.toStdString();
    EXPECT_TRUE(r.lines()[0].endsWith(QStringLiteral(": 1 done, 1 no database"))) << r.out.toStdString();
    EXPECT_EQ(r.lines()[1], QStringLiteral("Needs action: 1 shop"));
    EXPECT_TRUE(r.lines()[2].startsWith(QStringLiteral("  ") + missing
                                        + QStringLiteral(": no-database: Plimsoll cannot open the shop's database")))
        << r.out.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();

    const ProgramRun again = run(args({QStringLiteral("--quiet"), shop.database()}));
    EXPECT_EQ(again.exitCode, 0);
    ASSERT_EQ(again.lines().size(), 1) << again.out.toStdString();
    EXPECT_TRUE(again.lines()[0].endsWith(QStringLiteral(": 1 up-to-date"))) << again.out.toStdString();
}

}   // namespace
