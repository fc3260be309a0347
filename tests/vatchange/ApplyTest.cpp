// plimsoll-apply as a head office runs it, on real shop databases: two through the Firebird
// server on 127.0.0.1 and one through the embedded engine, each with data of its own.
#include "ApplyFixture.h"
#include "Csv.h"

#include "ApplyRun.h"
#include "VatAuditReader.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

using namespace applytest;

// The line of a shop's outcome on standard output.
QString lineOf(const ProgramRun &r, const QString &database)
{
    static const QRegularExpression outcome(QStringLiteral(
        "^: (done|up-to-date|skipped|dry-run|refused|backup-failed|not-made|unreachable|no-database|stopped|"
        "cancelled): "));
    for (const QString &line : r.lines())
        if (line.startsWith(database) && outcome.match(line.mid(database.size())).hasMatch())
            return line;
    return QString();
}

QString lastLine(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

// Rows by table of a shop's change, as the report counts them.
QStringList countsOf(const QMap<QString, QString> &before, const QMap<QString, QString> &after)
{
    int counts[4] = {0, 0, 0, 0};
    const QString kinds = QStringLiteral("DSLP");
    for (auto it = after.constBegin(); it != after.constEnd(); ++it)
        if (before.value(it.key()) != it.value())
            ++counts[kinds.indexOf(it.key().at(0))];
    return {QString::number(counts[0]), QString::number(counts[1]), QString::number(counts[2]),
            QString::number(counts[3])};
}

class ApplyShops : public ApplyProgram {
protected:
    ApplyShops()
    {
        shops.push_back(makeTestShop(true, 300, 16, 11));
        shops.push_back(makeTestShop(true, 450, 12, 22));
        shops.push_back(makeTestShop(false, 200, 8, 33));
        // The newspapers and the dairy by name; product 1 (grocery) in, newspaper product 3 out;
        // a product on show that only the second shop has.
        onlySecond = scalar(shops[1].database(),
                            QStringLiteral("select min(p.SID) from TBL_PRODUCTS p join TBL_DEPARTMENTS d on "
                                           "d.DEPT_ID = p.DEPT_ID where p.SID > 300 and p.DEPT_ID not in (3, 5) "
                                           "and d.IS_ACTIVE = 'Y' and d.REPORT_GROUP <> 1"))
                         .toInt();
        selection.nodes = {NodeRef::byName(QStringLiteral("newspapers")), NodeRef::byName(QStringLiteral("DAIRY"))};
        selection.includeProducts = {1, onlySecond};
        selection.excludeProducts = {3};
        selectionFile = writeSelection(QStringLiteral("chain.json"), selection);
        for (const TestShop &s : shops) {
            before << codes(s.database());
            expected << changed(s.database(), selection, before.last());
        }
    }

    std::vector<TestShop> shops;
    qint32 onlySecond = 0;
    SavedSelection selection;
    QString selectionFile;
    QList<QMap<QString, QString>> before;
    QList<QMap<QString, QString>> expected;
};

TEST_F(ApplyShops, ALockedRowLeavesItsShopUntouchedAndTheOthersDone)
{
    // The second shop: one of the newspapers' products held by another open transaction.
    const QString locked = shops[1].database();
    TFDConnection locker;
    connect(locker, locked);
    locker.StartTransaction();
    TFDQuery hold(locker);
    hold.setSQL(
        QStringLiteral("update TBL_PRODUCTS set VAT_ID = VAT_ID where SID = (select min(SID) from "
                       "TBL_PRODUCTS where DEPT_ID = 3 and SID <> 3)"));
    hold.ExecSQL();

    const QString report = folder.filePath(QStringLiteral("report.csv"));
    const ProgramRun r = run({QStringLiteral("--selection"), selectionFile, QStringLiteral("--jobs"),
                              QStringLiteral("2"), QStringLiteral("--lock-timeout"), QStringLiteral("2"),
                              QStringLiteral("--report"), report, shops[0].database(), locked, shops[2].database()});
    hold.Close();
    locker.Rollback();
    locker.Close();

    EXPECT_EQ(r.exitCode, 1) << r.out.toStdString() << r.err.toStdString();
    // A line per shop, the summary, and the shop that needs action again with its cause.
    ASSERT_EQ(r.lines().size(), 6) << r.out.toStdString();
    EXPECT_TRUE(r.lines()[3].startsWith(QStringLiteral("3 shops in "))) << r.out.toStdString();
    // Both shops done lack the product only the second shop has.
    EXPECT_TRUE(r.lines()[3].endsWith(QStringLiteral(": 2 done, 2 of them without part of the selection, 1 not made")))
        << r.out.toStdString();
    EXPECT_EQ(r.lines()[4], QStringLiteral("Needs action: 1 shop"));
    EXPECT_TRUE(r.lines()[5].startsWith(QStringLiteral("  ") + locked + QStringLiteral(": not-made: not made, ")))
        << r.out.toStdString();
    const QMap<QString, QStringList> rows = reportRows(report);
    ASSERT_EQ(rows.size(), 3);

    for (int i : {0, 2}) {
        const QString db = shops[size_t(i)].database();
        SCOPED_TRACE(db.toStdString());
        EXPECT_TRUE(lineOf(r, db).startsWith(db + QStringLiteral(": done: "))) << lineOf(r, db).toStdString();
        const QStringList row = rows.value(db);
        ASSERT_EQ(row.size(), 16);
        EXPECT_EQ(row[1], QStringLiteral("done"));
        EXPECT_EQ(row.mid(2, 4), countsOf(before[i], expected[i]));
        // The backup in the daily layout beside the database, read back; the audit file complete.
        EXPECT_TRUE(row[6].startsWith(shops[size_t(i)].folder() + QStringLiteral("/Backups/Daily/")))
            << row[6].toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("/Backups/Daily/\\d{4}/\\d\\d-\\w+/\\d{12}\\.fbk$"))
                        .match(row[6])
                        .hasMatch())
            << row[6].toStdString();
        EXPECT_GT(QFileInfo(row[6]).size(), 0);
        EXPECT_TRUE(lastLine(row[7]).startsWith(QStringLiteral("complete,"))) << row[7].toStdString();
        EXPECT_TRUE(row[9].contains(QStringLiteral("this shop has no product %1").arg(onlySecond)))
            << row[9].toStdString();
        EXPECT_EQ(codes(db), expected[i]);
    }
    // Checked without the program's own reading as well: the newspapers department and product 1
    // carry the target code, product 3 keeps its own.
    const QMap<QString, QString> first = codes(shops[0].database());
    EXPECT_EQ(first.value(QStringLiteral("D:3")), QStringLiteral("5/5"));
    EXPECT_EQ(first.value(QStringLiteral("P:1")), QStringLiteral("5"));
    EXPECT_EQ(first.value(QStringLiteral("P:3")), before[0].value(QStringLiteral("P:3")));
    const QString second = QStringLiteral("P:%1").arg(onlySecond);
    EXPECT_NE(expected[1].value(second), before[1].value(second));

    // The locked shop: nothing of the run is left, its trigger is on, no note is left behind.
    EXPECT_TRUE(lineOf(r, locked).startsWith(locked + QStringLiteral(": not-made: ")))
        << lineOf(r, locked).toStdString();
    const QStringList row = rows.value(locked);
    ASSERT_EQ(row.size(), 16);
    EXPECT_EQ(row[1], QStringLiteral("not-made"));
    EXPECT_TRUE(row[9].contains(QStringLiteral("lock"), Qt::CaseInsensitive)) << row[9].toStdString();
    EXPECT_TRUE(lastLine(row[7]).startsWith(QStringLiteral("rolled back,"))) << row[7].toStdString();
    EXPECT_EQ(codes(locked), before[1]);
    for (const TestShop &s : shops)
        EXPECT_TRUE(triggerActive(s.database())) << s.database().toStdString();
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
}

TEST_F(ApplyShops, DryRunReportsAndChangesNothing)
{
    // A trigger left off by a run cut short: a dry run says so and leaves it.
    {
        TFDConnection conx;
        connect(conx, shops[2].database());
        TFDQuery q(conx);
        q.setSQL(QString::fromLatin1(kTriggerOffSQL));
        q.ExecSQL();
    }
    markTriggerOff(shops[2].database());
    // Product 1 holds its target code already at the first shop: the run writes it again, but it
    // does not change, and the dry run does not count it.
    execute(shops[0].database(),
            QStringLiteral("update TBL_PRODUCTS set VAT_ID = %1 where SID = 1").arg(shop::kTargetVat));
    before[0] = codes(shops[0].database());
    expected[0] = changed(shops[0].database(), selection, before[0]);
    QStringList dumps;
    for (const TestShop &s : shops)
        dumps << dump(s.database());

    const QString report = folder.filePath(QStringLiteral("dry.csv"));
    const ProgramRun r =
        run({QStringLiteral("--dry-run"), QStringLiteral("--selection"), selectionFile, QStringLiteral("--report"),
             report, shops[0].database(), shops[1].database(), shops[2].database()});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    const QMap<QString, QStringList> rows = reportRows(report);
    for (int i = 0; i < 3; ++i) {
        const TestShop &s = shops[size_t(i)];
        SCOPED_TRACE(s.database().toStdString());
        EXPECT_EQ(dump(s.database()), dumps[i]);
        EXPECT_TRUE(filesBelow(s.folder(), QStringLiteral("*")).filter(QStringLiteral("/Backups/")).isEmpty());
        EXPECT_TRUE(lineOf(r, s.database()).startsWith(s.database() + QStringLiteral(": dry-run: would change ")))
            << lineOf(r, s.database()).toStdString();
        const QStringList row = rows.value(s.database());
        ASSERT_EQ(row.size(), 16);
        EXPECT_EQ(row[1], QStringLiteral("dry-run"));
        EXPECT_EQ(row.mid(2, 4), countsOf(before[i], expected[i]));
        EXPECT_TRUE(row[6].isEmpty() && row[7].isEmpty());
    }
    EXPECT_TRUE(auditFiles().isEmpty());
    const QString noted = QStringLiteral(
        "TAU_DEPT is noted as left off by a run that did not finish: a real run "
        "switches it on first");
    EXPECT_TRUE(lineOf(r, shops[2].database()).contains(noted)) << r.out.toStdString();
    EXPECT_TRUE(rows.value(shops[2].database()).value(9).contains(noted));
    EXPECT_EQ(r.lines().size(), 4) << r.out.toStdString();
    EXPECT_FALSE(triggerActive(shops[2].database()));
    EXPECT_EQ(triggersMarkedOff(), QStringList{shops[2].database()});
}

// The review rows of a dry run (--rows) are the rows the real run then writes, with the same values:
// each shop's file, named after the shop, holds what its audit file holds.
TEST_F(ApplyShops, TheReviewRowsOfADryRunAreTheRowsTheRunWrites)
{
    const QString folderOfRows = folder.filePath(QStringLiteral("rows"));
    ASSERT_TRUE(QDir().mkpath(folderOfRows));
    const QString report = folder.filePath(QStringLiteral("dry.csv"));
    const QStringList databases{shops[0].database(), shops[1].database()};
    const ProgramRun dry =
        run(QStringList{QStringLiteral("--dry-run"), QStringLiteral("--rows"), folderOfRows,
                        QStringLiteral("--selection"), selectionFile, QStringLiteral("--report"), report}
            + databases);
    ASSERT_EQ(dry.exitCode, 0) << dry.out.toStdString() << dry.err.toStdString();
    // The shops share their SITE_NAME: the second file gets "-2"; the report says which is whose.
    const QString site = QStringLiteral("Plimsoll_Demo_Forecourt_Cafe_Shop");
    EXPECT_EQ(QDir(folderOfRows).entryList(QDir::Files, QDir::Name),
              (QStringList{site + QStringLiteral("-2.csv"), site + QStringLiteral(".csv")}));
    QHash<QString, QString> rowsFileOf;
    for (const QString &database : databases) {
        const QString line = lineOf(dry, database);
        const qsizetype at = line.indexOf(QStringLiteral("review rows in "));
        ASSERT_GE(at, 0) << line.toStdString();
        rowsFileOf.insert(database, line.mid(at + 15).section(QStringLiteral(" ("), 0, 0));
        EXPECT_TRUE(reportRows(report).value(database).value(9).contains(rowsFileOf.value(database)));
    }

    ASSERT_EQ(run(QStringList{QStringLiteral("--selection"), selectionFile} + databases).exitCode, 0);
    for (const QString &name : auditFiles()) {
        const VatAuditFile audit = readVatAudit(folder.filePath(QStringLiteral("logs/") + name));
        SCOPED_TRACE(audit.database.toStdString());
        QFile review(rowsFileOf.value(audit.database));
        ASSERT_TRUE(review.open(QIODevice::ReadOnly)) << review.fileName().toStdString();
        const QList<QStringList> records = csvRecords(QString::fromUtf8(review.readAll()));
        ASSERT_FALSE(records.isEmpty());
        // table, key, vat_before, purch_vat_before, vat_after: as the audit file writes them.
        QStringList reviewed;
        for (qsizetype i = 1; i < records.size(); ++i)
            reviewed << QStringList{records[i][0], records[i][1], records[i][5], records[i][6], records[i][7]}.join(
                u',');
        QStringList written;
        for (const VatAuditRow &r : audit.rows)
            written << QStringList{QLatin1String(vatTableInfo(r.row.table).table), QString::number(r.row.id),
                                   vatCodeText(r.before.vat),
                                   r.row.table == VatTable::Products ? QString() : vatCodeText(r.before.purch),
                                   vatCodeText(r.after.vat)}
                           .join(u',');
        reviewed.sort();
        written.sort();
        EXPECT_EQ(reviewed, written);
        EXPECT_FALSE(written.isEmpty());
    }
    EXPECT_EQ(auditFiles().size(), 2);

    // Only a dry run has review rows.
    const ProgramRun refused = run(
        {QStringLiteral("--rows"), folderOfRows, QStringLiteral("--selection"), selectionFile, shops[0].database()});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.startsWith(QStringLiteral("plimsoll-apply: --rows goes with --dry-run")))
        << refused.err.toStdString();
}

// The rows as JSON (--rows-json), for a program that shows them: of a dry run the rows it would
// write, of the run the rows it wrote, with the codes of its audit file; the two agree, and the
// report counts the rows that would change.
TEST_F(ApplyShops, TheJsonRowsOfADryRunAreTheRowsTheRunWrites)
{
    const auto rowsOf = [](const QString &path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return QJsonDocument::fromJson(f.readAll()).object();
    };
    // "TBL_PRODUCTS,1001,7,,5" for each row that changes.
    const auto changing = [](const QJsonObject &document) {
        QStringList rows;
        for (const QJsonValue &v : document.value(QStringLiteral("rows")).toArray()) {
            const QJsonObject r = v.toObject();
            if (!r.value(QStringLiteral("changes")).toBool())
                continue;
            const auto code = [&r](const char *name) {
                const QJsonValue c = r.value(QLatin1String(name));
                return c.isNull() ? QString() : QString::number(c.toInt());
            };
            rows << QStringList{r.value(QStringLiteral("table")).toString(),
                                QString::number(r.value(QStringLiteral("key")).toInt()),
                                code("vat_before"),
                                code("purch_vat_before"),
                                code("vat_after"),
                                code("purch_vat_after")}
                        .join(u',');
        }
        rows.sort();
        return rows;
    };
    const QString dryFolder = folder.filePath(QStringLiteral("dry-rows"));
    const QString runFolder = folder.filePath(QStringLiteral("run-rows"));
    ASSERT_TRUE(QDir().mkpath(dryFolder) && QDir().mkpath(runFolder));
    const QString dryReport = folder.filePath(QStringLiteral("dry.json"));
    const QString runReport = folder.filePath(QStringLiteral("run.json"));
    const QStringList databases{shops[0].database(), shops[2].database()};

    const ProgramRun dry =
        run(QStringList{QStringLiteral("--dry-run"), QStringLiteral("--rows-json"), dryFolder,
                        QStringLiteral("--selection"), selectionFile, QStringLiteral("--report-json"), dryReport}
            + databases);
    ASSERT_EQ(dry.exitCode, 0) << dry.out.toStdString() << dry.err.toStdString();
    const ProgramRun done = run(QStringList{QStringLiteral("--rows-json"), runFolder, QStringLiteral("--selection"),
                                            selectionFile, QStringLiteral("--report-json"), runReport}
                                + databases);
    ASSERT_EQ(done.exitCode, 0) << done.out.toStdString() << done.err.toStdString();

    const QJsonArray dryShops = rowsOf(dryReport).value(QStringLiteral("shops")).toArray();
    const QJsonArray runShops = rowsOf(runReport).value(QStringLiteral("shops")).toArray();
    ASSERT_EQ(dryShops.size(), 2);
    ASSERT_EQ(runShops.size(), 2);
    for (qsizetype i = 0; i < 2; ++i) {
        const QJsonObject dryShop = dryShops[i].toObject();
        const QJsonObject runShop = runShops[i].toObject();
        SCOPED_TRACE(dryShop.value(QStringLiteral("database")).toString().toStdString());
        const QJsonObject wouldWrite = rowsOf(dryShop.value(QStringLiteral("rows_file")).toString());
        const QJsonObject wrote = rowsOf(runShop.value(QStringLiteral("rows_file")).toString());
        EXPECT_FALSE(wouldWrite.value(QStringLiteral("written")).toBool());
        EXPECT_TRUE(wrote.value(QStringLiteral("written")).toBool());
        EXPECT_EQ(wrote.value(QStringLiteral("database")).toString(), databases[i]);
        EXPECT_EQ(wrote.value(QStringLiteral("target_vat_id")).toInt(), shop::kTargetVat);
        EXPECT_EQ(wouldWrite.value(QStringLiteral("shop")).toString(),
                  QStringLiteral("Plimsoll Demo Forecourt \u2013 Caf\u00e9 & Shop"));

        // The rows it wrote: those of its audit file, with their codes.
        QStringList audited;
        for (const VatAuditRow &r : readVatAudit(runShop.value(QStringLiteral("audit")).toString()).rows)
            if (!(r.before.vat == r.after.vat) || (r.row.table != VatTable::Products && !(r.before == r.after)))
                audited << QStringList{QLatin1String(vatTableInfo(r.row.table).table),
                                       QString::number(r.row.id),
                                       r.before.vat.isNull ? QString() : QString::number(r.before.vat.value),
                                       r.row.table == VatTable::Products || r.before.purch.isNull
                                           ? QString()
                                           : QString::number(r.before.purch.value),
                                       QString::number(r.after.vat.value),
                                       r.row.table == VatTable::Products ? QString()
                                                                         : QString::number(r.after.purch.value)}
                               .join(u',');
        audited.sort();
        EXPECT_FALSE(audited.isEmpty());
        EXPECT_EQ(changing(wrote), audited);
        EXPECT_EQ(changing(wouldWrite), audited);
        EXPECT_EQ(dryShop.value(QStringLiteral("would_change")).toInt(), audited.size());
        EXPECT_TRUE(dryShop.value(QStringLiteral("trigger_active")).toBool());
        EXPECT_FALSE(dryShop.value(QStringLiteral("trigger_noted_off")).toBool());
        // Described as the review describes them: a product's SKU and path.
        for (const QJsonValue &v : wrote.value(QStringLiteral("rows")).toArray()) {
            const QJsonObject r = v.toObject();
            EXPECT_FALSE(r.value(QStringLiteral("description")).toString().isEmpty());
            EXPECT_EQ(r.value(QStringLiteral("sku")).isNull(),
                      r.value(QStringLiteral("table")).toString() != QLatin1String("TBL_PRODUCTS"));
        }
    }
    // Nothing changes the second time: the dry run counts none and ends up-to-date, as the run
    // after it does; its rows are listed all the same, none of them changing.
    const ProgramRun again =
        run(QStringList{QStringLiteral("--dry-run"), QStringLiteral("--rows-json"), dryFolder,
                        QStringLiteral("--selection"), selectionFile, QStringLiteral("--report-json"), dryReport}
            + databases);
    ASSERT_EQ(again.exitCode, 0) << again.out.toStdString();
    for (const QJsonValue &v : rowsOf(dryReport).value(QStringLiteral("shops")).toArray()) {
        const QJsonObject shop = v.toObject();
        const QString database = shop.value(QStringLiteral("database")).toString();
        SCOPED_TRACE(database.toStdString());
        EXPECT_EQ(shop.value(QStringLiteral("would_change")).toInt(-1), 0);
        EXPECT_EQ(shop.value(QStringLiteral("outcome")).toString(), QStringLiteral("up-to-date"));
        EXPECT_EQ(shop.value(QStringLiteral("products")).toInt(-1), 0);
        EXPECT_TRUE(shop.value(QStringLiteral("trigger_active")).toBool());
        const QJsonArray listed =
            rowsOf(shop.value(QStringLiteral("rows_file")).toString()).value(QStringLiteral("rows")).toArray();
        EXPECT_FALSE(listed.isEmpty());
        EXPECT_TRUE(changing(rowsOf(shop.value(QStringLiteral("rows_file")).toString())).isEmpty());
        const QString line = lineOf(again, database);
        EXPECT_TRUE(line.startsWith(database + QStringLiteral(": up-to-date: "))
                    && line.contains(QStringLiteral("every row already holds VAT code 5: nothing would be written")))
            << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("would change"))) << line.toStdString();
    }
    EXPECT_TRUE(
        again.lines().last().endsWith(QStringLiteral(": 2 up-to-date, 2 of them without part of the selection")))
        << again.out.toStdString();
    const ProgramRun real = run(QStringList{QStringLiteral("--selection"), selectionFile} + databases);
    ASSERT_EQ(real.exitCode, 0) << real.out.toStdString();
    EXPECT_TRUE(real.lines().last().endsWith(QStringLiteral(": 2 up-to-date, 2 of them without part of the selection")))
        << real.out.toStdString();
}

// --configured-database: the database the settings name, as the window opens it; settings that
// lead to none are refused as the window tells them, before any shop is touched.
TEST_F(ApplyShops, TheConfiguredDatabaseIsTheOneTheSettingsName)
{
    const QString report = folder.filePath(QStringLiteral("configured.json"));
    const QStringList args{QStringLiteral("--dry-run"),     QStringLiteral("--configured-database"),
                           QStringLiteral("--selection"),   selectionFile,
                           QStringLiteral("--report-json"), report};
    const ProgramRun none = run(args);
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_TRUE(
        none.err.startsWith(QStringLiteral("plimsoll-apply: Plimsoll cannot open the shop's database: no "
                                           "database is configured")))
        << none.err.toStdString();

    shop::RegistrySpec settings;
    settings.localPath = shops[2].database();
    settings.serverPath = shops[2].database();
    shop::writeRegistry(settings);
    const ProgramRun r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonArray listed = QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("shops")).toArray();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].toObject().value(QStringLiteral("database")).toString(), shops[2].database());
    EXPECT_EQ(listed[0].toObject().value(QStringLiteral("outcome")).toString(), QStringLiteral("dry-run"));

    // Named also on the command line: one database given twice.
    const ProgramRun twice = run(args + QStringList{shops[2].database()});
    EXPECT_EQ(twice.exitCode, 2);
    EXPECT_TRUE(twice.err.contains(QStringLiteral("is given twice"))) << twice.err.toStdString();
}

TEST_F(ApplyShops, ALoginRefusedAtOneShopAShopWithoutANamedNodeAndADatabaseThatIsNotThere)
{
    // The shops from a file; department 5 (DAIRY) named by id, with its name beside it; the small
    // shop has only four departments. With a wrong ISC_PASSWORD the server refuses the login; the
    // embedded engine does not ask for one. A database file that does not exist, embedded and
    // through the server, is told apart from a server that does not let the run in: it is never
    // tried again.
    TestShop small = makeTestShop(false, 60, 4, 44);
    SavedSelection dairy;
    dairy.nodes = {NodeRef::byId(1, 5, QStringLiteral("DAIRY"))};
    const QString file = writeSelection(QStringLiteral("dairy.json"), dairy);
    const QString shopsFile =
        writeFile(QStringLiteral("shops.txt"),
                  ("# the chain\n\n" + shops[0].database() + "\n  # closed\n" + small.database() + "\n").toUtf8());
    const QMap<QString, QString> smallBefore = codes(small.database());
    const QString gone = small.folder() + QStringLiteral("/closed-for-refit.fdb");
    const QString goneThere = QStringLiteral("127.0.0.1:") + shops[1].folder() + QStringLiteral("/gone.fdb");
    const QString report = folder.filePath(QStringLiteral("first.csv"));

    qputenv("ISC_PASSWORD", "not-the-password");
    ProgramRun r = run({QStringLiteral("--selection"), file, QStringLiteral("--shops"), shopsFile,
                        QStringLiteral("--retry"), QStringLiteral("1"), QStringLiteral("--retry-wait"),
                        QStringLiteral("0"), QStringLiteral("--report"), report, gone});
    qunsetenv("ISC_PASSWORD");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(lineOf(r, shops[0].database()).startsWith(shops[0].database() + QStringLiteral(": unreachable: ")))
        << r.out.toStdString();
    EXPECT_EQ(codes(shops[0].database()), before[0]);
    const QMap<QString, QStringList> firstRows = reportRows(report);
    EXPECT_EQ(firstRows.value(shops[0].database()).value(12), QStringLiteral("2"));   // tried again
    // Its server checks the login first: with the right one, the file that is not there is told.
    const ProgramRun there =
        run({QStringLiteral("--selection"), file, QStringLiteral("--retry"), QStringLiteral("1"),
             QStringLiteral("--retry-wait"), QStringLiteral("0"), QStringLiteral("--report"), report, goneThere});
    EXPECT_EQ(there.exitCode, 1);
    for (const auto &[missing, rows] : {std::pair{gone, firstRows}, std::pair{goneThere, reportRows(report)}}) {
        SCOPED_TRACE(missing.toStdString());
        const ProgramRun &ran = missing == gone ? r : there;
        EXPECT_TRUE(lineOf(ran, missing).startsWith(missing + QStringLiteral(": no-database: ")))
            << ran.out.toStdString();
        EXPECT_TRUE(lineOf(ran, missing).contains(QStringLiteral("the database file does not exist")))
            << ran.out.toStdString();
        EXPECT_EQ(rows.value(missing).value(1), QStringLiteral("no-database"));
        EXPECT_EQ(rows.value(missing).value(12), QStringLiteral("1"));   // never tried again
    }
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_FALSE(r.err.contains(gone)) << "announced as a retry: " << r.err.toStdString();

    // The small shop lacks the department: it is told by the name the selection gives it,
    // counted in the summary, and nothing is written there.
    const QString smallLine = lineOf(r, small.database());
    EXPECT_TRUE(smallLine.startsWith(small.database() + QStringLiteral(": up-to-date: "))) << smallLine.toStdString();
    EXPECT_TRUE(smallLine.contains(QStringLiteral("this shop has no node DAIRY (level 1 id 5)")))
        << smallLine.toStdString();
    EXPECT_TRUE(smallLine.contains(QStringLiteral("the selection ticks nothing here"))) << smallLine.toStdString();
    EXPECT_EQ(codes(small.database()), smallBefore);
    EXPECT_TRUE(filesBelow(small.folder(), QStringLiteral("*.fbk")).isEmpty());
    const QString summary = r.lines().filter(QStringLiteral("3 shops in ")).value(0);
    EXPECT_TRUE(summary.endsWith(
        QStringLiteral(": 1 up-to-date, 1 of them without part of the selection, 1 unreachable, 1 no database")))
        << r.out.toStdString();

    r = run({QStringLiteral("--selection"), file, QStringLiteral("--shops"), shopsFile});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    EXPECT_EQ(codes(shops[0].database()).value(QStringLiteral("D:5")), QStringLiteral("5/5"));
    EXPECT_EQ(codes(shops[0].database()), changed(shops[0].database(), dairy, before[0]));
}

// The command line: usage, and every refusal before any shop is touched.
struct CommandCase {
    const char *name;
    QStringList args;   // %SEL% a good selection file, %BAD% a bad one, %DIR% a scratch folder
    int exitCode;
    const char *says;   // on standard output for 0, on standard error otherwise
    friend void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }
};

class ApplyCommandLine : public ApplyProgram, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ApplyCommandLine, AnswersOrRefuses)
{
    const CommandCase &c = GetParam();
    SavedSelection good;
    good.nodes = {NodeRef::byName(QStringLiteral("NEWSPAPERS"))};
    const QString sel = writeSelection(QStringLiteral("good.json"), good);
    const QString bad = writeFile(QStringLiteral("bad.json"), "{\"nodes\": [{\"level\": 0, \"id\": 1}]}");
    writeFile(QStringLiteral("shops.txt"), "a.fdb\n");
    QStringList args;
    for (QString a : c.args)
        args << a.replace(QStringLiteral("%SEL%"), sel)
                    .replace(QStringLiteral("%BAD%"), bad)
                    .replace(QStringLiteral("%DIR%"), folder.path());
    const ProgramRun r = run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
    QString says = QString::fromUtf8(c.says);
    says.replace(QStringLiteral("%SEL%"), sel)
        .replace(QStringLiteral("%BAD%"), bad)
        .replace(QStringLiteral("%DIR%"), folder.path());
    if (c.exitCode == 0) {
        EXPECT_TRUE(r.out.startsWith(says)) << r.out.toStdString();
        EXPECT_TRUE(r.err.isEmpty());
    } else {
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("plimsoll-apply: ") + says)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    EXPECT_TRUE(auditFiles().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Args, ApplyCommandLine,
    ::testing::Values(
        CommandCase{"Help", {"--help"}, 0, "Usage: plimsoll-apply --selection FILE"},
        CommandCase{"UnknownOption", {"--selection", "%SEL%", "--fast", "a.fdb"}, 2, "unknown option '--fast'"},
        CommandCase{
            "DryRunWithAValue", {"--selection", "%SEL%", "--dry-run=yes", "a.fdb"}, 2, "--dry-run takes no value"},
        CommandCase{"NoJobs",
                    {"--selection", "%SEL%", "--jobs", "0", "a.fdb"},
                    2,
                    "--jobs needs a whole number from 1 to 64, not '0'"},
        CommandCase{"JobsAsText",
                    {"--selection", "%SEL%", "--jobs=two", "a.fdb"},
                    2,
                    "--jobs needs a whole number from 1 to 64, not 'two'"},
        CommandCase{"JobsWithoutValue", {"--selection", "%SEL%", "a.fdb", "--jobs"}, 2, "--jobs needs a value"},
        CommandCase{"LockTimeout",
                    {"--selection", "%SEL%", "--lock-timeout", "-1", "a.fdb"},
                    2,
                    "--lock-timeout needs a whole number from 1 to 3600"},
        CommandCase{"NoSelection", {"a.fdb"}, 2, "--selection FILE is required"},
        CommandCase{"NoDatabase", {"--selection", "%SEL%"}, 2, "no database given"},
        CommandCase{"RowsTwoWays",
                    {"--dry-run", "--selection", "%SEL%", "--rows", "%DIR%", "--rows-json", "%DIR%", "a.fdb"},
                    2,
                    "--rows and --rows-json: one of the two"},
        CommandCase{"RowsJsonFolderCannotBeMade",
                    {"--selection", "%SEL%", "--rows-json", "%SEL%/none", "a.fdb"},
                    2,
                    "--rows-json %SEL%/none: %SEL% is not a folder"},
        CommandCase{"BadSelection",
                    {"--selection", "%BAD%", "a.fdb"},
                    2,
                    "%BAD%: nodes[0].level: expected a whole number from 1 to 3"},
        CommandCase{"MissingSelection", {"--selection", "%DIR%/none.json", "a.fdb"}, 2, "%DIR%/none.json: "},
        CommandCase{"DatabaseTwice",
                    {"--selection", "%SEL%", "--shops", "%DIR%/shops.txt", "a.fdb"},
                    2,
                    "the database a.fdb is given twice"},
        CommandCase{"MissingShopsFile",
                    {"--selection", "%SEL%", "--shops", "%DIR%/none.txt"},
                    2,
                    "the shops file %DIR%/none.txt cannot be read"},
        CommandCase{"ReportCannotBeWritten",
                    {"--selection", "%SEL%", "--report", "%DIR%/no/such/r.csv", "a.fdb"},
                    2,
                    "The report %DIR%/no/such/r.csv cannot be written"},
        // The report never replaces a file the run reads.
        CommandCase{"ReportOverTheSelection",
                    {"--selection", "%SEL%", "--report", "%SEL%", "a.fdb"},
                    2,
                    "the report %SEL% would replace %SEL%, which this run reads"},
        CommandCase{"ReportOverTheShopsFile",
                    {"--selection", "%SEL%", "--shops", "%DIR%/shops.txt", "--report", "%DIR%/shops.txt"},
                    2,
                    "the report %DIR%/shops.txt would replace %DIR%/shops.txt, which this run reads"},
        // One database under two names would run twice at once.
        CommandCase{"DatabaseUnderTwoNames",
                    {"--selection", "%SEL%", "localhost:/srv/x.fdb", "127.0.0.1:/srv/x.fdb"},
                    2,
                    "the database 127.0.0.1:/srv/x.fdb is given twice, also as localhost:/srv/x.fdb"}),
    [](const auto &info) { return std::string(info.param.name); });

// A report whose name another user made a link to a file of ours: the link is replaced by the
// report, the file it pointed at is never written.
TEST_F(ApplyProgram, TheReportReplacesALinkInsteadOfWritingThroughIt)
{
    SavedSelection news;
    news.nodes = {NodeRef::byName(QStringLiteral("NEWSPAPERS"))};
    const QString selection = writeSelection(QStringLiteral("news.json"), news);
    const QString victim = writeFile(QStringLiteral("victim"), "untouched");
    const QString report = folder.filePath(QStringLiteral("night.csv"));
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(report).constData()), 0);

    const ProgramRun r = run({QStringLiteral("--selection"), selection, QStringLiteral("--report"), report,
                              folder.filePath(QStringLiteral("missing.fdb"))});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::ReadOnly));
    EXPECT_EQ(v.readAll(), QByteArray("untouched"));
    EXPECT_FALSE(QFileInfo(report).isSymLink());
    QFile written(report);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().startsWith(QByteArray(TApplyReport::kHeader) + "\n"));
    // Nothing else is left beside it.
    EXPECT_EQ(QDir(folder.path()).entryList({QStringLiteral("night.csv*")}, QDir::Files | QDir::System),
              QStringList{QStringLiteral("night.csv")});
}

}   // namespace
