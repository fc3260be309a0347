// The review of a VAT change read from a real shop: each row of the work once, grouped by table,
// with its whole description, SKU, path and codes now and after; rows already at the target and
// rows the database lacks counted apart; the CSV as the audit file writes its columns; and, after
// the run itself, the review's rows and the audit file's rows the same rows with the same values.
#include "ReviewRows.h"
#include "FDConnection.h"
#include "ShopMaker.h"
#include "TempRegistry.h"
#include "VatRun.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <ostream>

namespace {

// The server route is skipped only when PLIMSOLL_NO_SERVER is exactly "1".
bool noServer()
{
    return qEnvironmentVariable("PLIMSOLL_NO_SERVER") == QLatin1String("1");
}

// A shop written by hand: codes with descriptions and rates, a department already at the
// target, a sub-department whose sales code is null, two products whose names agree in their
// first 30 characters, a name with a comma and quotes, a product without a code.
const QStringList kShopRows = {
    "insert into TBL_VAT_CODES values (1, 1, '2000-01-01', '2099-12-31', 23.0, 'Standard')",
    "insert into TBL_VAT_CODES values (2, 3, '2000-01-01', '2099-12-31', 13.5, 'Reduced')",
    "insert into TBL_VAT_CODES values (5, 2, '2022-12-31', '2099-12-31', 0, 'Zero rated')",
    "insert into TBL_SETUP values (1, '0', '0', '  Corner Shop, Main St  ')",
    "insert into TBL_DEPARTMENTS values (1, 'GROCERY', 'Y', 0, 1, 2)",
    "insert into TBL_DEPARTMENTS values (2, 'NEWSPAPERS', 'Y', 0, 5, 5)",
    "insert into TBL_SUB_DEPARTMENTS values (10, 1, 'DAIRY', 'Y', 1, 1)",
    "insert into TBL_SUB_DEPARTMENTS values (11, 1, ' DESSERTS ', 'Y', null, 1)",
    "insert into TBL_L3DEPARTMENTS values (100, 11, 'CHILLED', 'Y', 1, 2)",
    "insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID, VAT_ID) "
    "values (1001, 'Avonmore Brûlée Dessert 100g Vanilla', 1, 11, 100, 1)",
    "insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID, VAT_ID) "
    "values (1002, 'Avonmore Brûlée Dessert 100g Caramel', 1, 11, 100, 2)",
    "insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID, VAT_ID) "
    "values (1003, 'Milk, \"Full fat\" 2L', 1, 10, null, 1)",
    "insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID, VAT_ID) "
    "values (1004, 'Irish Times', 2, null, null, 5)",
    "insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID, VAT_ID) "
    "values (1005, 'Loose coins', 1, 10, null, null)",
};

// The work, in the order "Proceed" would make it: a department, its sub-department and level-3
// department, products (one twice, as a product listed under two ticked nodes is), a product and
// a sub-department the database does not have, the department already at the target.
VatWork handWork()
{
    // The work contains 1001 twice, the absent keys 9999 and 77, and department 2, whose codes are
    // already at the target 5.
    return vatWorkToTarget({{VatTable::Departments, 1},
                            {VatTable::Products, 1003},
                            {VatTable::SubDepartments, 11},
                            {VatTable::L3Departments, 100},
                            {VatTable::Products, 1001},
                            {VatTable::Products, 1002},
                            {VatTable::Products, 1001},
                            {VatTable::Products, 9999},
                            {VatTable::SubDepartments, 77},
                            {VatTable::Products, 1005},
                            {VatTable::Departments, 2},
                            {VatTable::Products, 1004}},
                           5);
}

// One way to reach the database: embedded, or through a server on the local machine.
struct Route {
    const char *label;
    bool viaServer;
    friend void PrintTo(const Route &r, std::ostream *os) { *os << r.label; }
};

class ReviewOfAShop : public ::testing::TestWithParam<Route> {
protected:
    // Each test gets a fresh empty shop filled with kShopRows through the route under test, plus
    // an open connection to it.
    void SetUp() override
    {
        if (GetParam().viaServer && noServer())
            GTEST_SKIP() << "no Firebird server on 127.0.0.1 (PLIMSOLL_NO_SERVER=1)";
        db = std::make_unique<shop::ScratchDatabase>(GetParam().viaServer);
        shop::createEmptyShop(db->connectionString());
        shop::runSql(db->connectionString(), kShopRows);
        conx.setParam(QStringLiteral("Database"), db->connectionString());
        conx.setConnected(true);
    }

    std::unique_ptr<shop::ScratchDatabase> db;
    TFDConnection conx;
};

// One row as text: "P 1001 | description | sku | path | now | after | change".
QString rowText(const ReviewRows &review, const ReviewRow &r)
{
    // A one-letter prefix per table. Products show their SKU and one code; other tables show "-"
    // and both codes, as sales / purchase.
    const char *letter = r.row.table == VatTable::Products ? "P"
        : r.row.table == VatTable::Departments             ? "D"
        : r.row.table == VatTable::SubDepartments          ? "S"
                                                           : "L";
    const bool product = r.row.table == VatTable::Products;
    return QStringLiteral("%1 %2 | %3 | %4 | %5 | %6 | %7 | %8")
        .arg(QLatin1String(letter))
        .arg(r.row.id)
        .arg(r.description, product ? QString::number(r.sku) : QStringLiteral("-"), r.path,
             product ? review.codeText(r.before.vat)
                     : review.codeText(r.before.vat) + QStringLiteral(" / ") + review.codeText(r.before.purch),
             review.codeText(r.after.vat), r.changes() ? QStringLiteral("change") : QStringLiteral("no change"));
}

}   // namespace

// Rows are grouped departments, sub-departments, level-3, products, and each group keeps the
// work's order. The second 1001 is dropped. 9999 and 77 go to `missing` in work order. Totals are
// 4+1+1+1 = 7 changing and 1+1 = 2 unchanged.
TEST_P(ReviewOfAShop, EachRowOnceByTableWithWhatTellsItApart)
{
    const ReviewRows review = readReviewRows(conx, handWork());
    QStringList rows;
    for (const ReviewRow &r : review.rows)
        rows << rowText(review, r);
    EXPECT_EQ(
        rows.join(u'\n').toStdString(),
        "D 1 | GROCERY | - | GROCERY | 1 Standard (23%) / 2 Reduced (13.5%) | 5 Zero rated (0%) | change\n"
        "D 2 | NEWSPAPERS | - | NEWSPAPERS | 5 Zero rated (0%) / 5 Zero rated (0%) | 5 Zero rated (0%) | no change\n"
        "S 11 |  DESSERTS  | - | GROCERY › DESSERTS | null / 1 Standard (23%) | 5 Zero rated (0%) | change\n"
        "L 100 | CHILLED | - | GROCERY › DESSERTS › CHILLED | 1 Standard (23%) / 2 Reduced (13.5%) | 5 Zero rated "
        "(0%) | change\n"
        "P 1003 | Milk, \"Full fat\" 2L | 1003 | GROCERY › DAIRY | 1 Standard (23%) | 5 Zero rated (0%) | change\n"
        "P 1001 | Avonmore Brûlée Dessert 100g Vanilla | 1001 | GROCERY › DESSERTS › CHILLED | 1 Standard (23%) | "
        "5 Zero rated (0%) | change\n"
        "P 1002 | Avonmore Brûlée Dessert 100g Caramel | 1002 | GROCERY › DESSERTS › CHILLED | 2 Reduced (13.5%) | "
        "5 Zero rated (0%) | change\n"
        "P 1005 | Loose coins | 1005 | GROCERY › DAIRY | null | 5 Zero rated (0%) | change\n"
        "P 1004 | Irish Times | 1004 | NEWSPAPERS | 5 Zero rated (0%) | 5 Zero rated (0%) | no change");
    EXPECT_EQ(review.changing, (std::array<int, kVatTableCount>{4, 1, 1, 1}));
    EXPECT_EQ(review.unchanged, (std::array<int, kVatTableCount>{1, 1, 0, 0}));
    EXPECT_EQ(review.changingTotal(), 7);
    EXPECT_EQ(review.unchangedTotal(), 2);
    EXPECT_EQ(review.missing, (QList<VatRow>{{VatTable::Products, 9999}, {VatTable::SubDepartments, 77}}));
    EXPECT_EQ(review.target.value_or(-1), 5);
    // The site name comes back without its leading and trailing spaces.
    EXPECT_EQ(readShopName(conx), "Corner Shop, Main St");
}

// The CSV quotes a field that holds a comma and doubles its inner quotes. Products leave
// purch_vat_before empty. A null code is written as "null", and a code with no description leaves
// the last column empty.
TEST_P(ReviewOfAShop, TheCsvWritesTheColumnsAsTheAuditFileDoes)
{
    const QByteArray csv = reviewCsv(readReviewRows(conx, handWork()));
    EXPECT_EQ(csv.toStdString(),
              "table,key,description,sku,path,vat_before,purch_vat_before,vat_after,vat_before_description\n"
              "TBL_DEPARTMENTS,1,GROCERY,,GROCERY,1,2,5,Standard\n"
              "TBL_DEPARTMENTS,2,NEWSPAPERS,,NEWSPAPERS,5,5,5,Zero rated\n"
              "TBL_SUB_DEPARTMENTS,11, DESSERTS ,,GROCERY › DESSERTS,null,1,5,\n"
              "TBL_L3DEPARTMENTS,100,CHILLED,,GROCERY › DESSERTS › CHILLED,1,2,5,Standard\n"
              "TBL_PRODUCTS,1003,\"Milk, \"\"Full fat\"\" 2L\",1003,GROCERY › DAIRY,1,,5,Standard\n"
              "TBL_PRODUCTS,1001,Avonmore Brûlée Dessert 100g Vanilla,1001,GROCERY › DESSERTS › CHILLED,1,,5,Standard\n"
              "TBL_PRODUCTS,1002,Avonmore Brûlée Dessert 100g Caramel,1002,GROCERY › DESSERTS › CHILLED,2,,5,Reduced\n"
              "TBL_PRODUCTS,1005,Loose coins,1005,GROCERY › DAIRY,null,,5,\n"
              "TBL_PRODUCTS,1004,Irish Times,1004,NEWSPAPERS,5,,5,Zero rated\n");
}

// The run writes exactly the rows the review lists, with the values it lists: the audit file's
// rows are the review's columns table, key, vat_before, purch_vat_before and vat_after.
TEST_P(ReviewOfAShop, AfterTheRunTheAuditFileHoldsTheReviewsRows)
{
    // A temporary registry and audit folder keep the run's files out of the real locations.
    TempRegistry registry;
    QTemporaryDir audits;
    const VatWork work = handWork();
    const ReviewRows review = readReviewRows(conx, work);

    VatRequest request;
    request.database = db->connectionString();
    // The plan ignores the connection it is given and returns the same work the review was built
    // from.
    request.plan = [&work](TFDConnection &) { return work; };
    request.auditFolder = audits.path();
    IVatRunObserver quiet;
    const VatRunOutcome outcome = runVat(conx, request, quiet);
    ASSERT_EQ(outcome.end, VatEnd::Done) << outcome.message.toStdString();

    QFile audit(outcome.auditFile);
    ASSERT_TRUE(audit.open(QIODevice::ReadOnly));
    QStringList audited = QString::fromUtf8(audit.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(audited.size(), 4);
    EXPECT_EQ(audited[1], "table,key,vat_before,purch_vat_before,vat_after");
    audited = audited.mid(2).filter(QRegularExpression(QStringLiteral("^TBL_")));

    QStringList reviewed;
    const QStringList csv = QString::fromUtf8(reviewCsv(review)).split(u'\n', Qt::SkipEmptyParts).mid(1);
    for (const ReviewRow &r : review.rows) {
        const bool product = r.row.table == VatTable::Products;
        // The review's rows rebuilt in the audit file's column layout. Products get an empty
        // purch_vat_before, as in the audit file.
        reviewed << QStringLiteral("%1,%2,%3,%4,%5")
                        .arg(QLatin1String(vatTableInfo(r.row.table).table))
                        .arg(r.row.id)
                        .arg(vatCodeText(r.before.vat), product ? QString() : vatCodeText(r.before.purch),
                             vatCodeText(r.after.vat));
    }
    // Both lists are sorted because only the set of rows is compared, not their order.
    audited.sort();
    reviewed.sort();
    EXPECT_EQ(audited, reviewed);
    EXPECT_EQ(csv.size(), reviewed.size());
}

// Every test of ReviewOfAShop runs once embedded and once through the server, named by the route's
// label.
INSTANTIATE_TEST_SUITE_P(Routes, ReviewOfAShop,
                         ::testing::Values(Route{"Embedded", false}, Route{"ThroughTheServer", true}),
                         [](const auto &info) { return std::string(info.param.label); });

// Many products are read in one pass over the table instead of by key: the same rows either way.
TEST(ReviewOfABigWork, EveryProductOfTheShopIsReadAsByKey)
{
    // A 2500-product, 6-department shop, large enough that the whole read takes the one-pass path
    // the test's comment names.
    shop::ScratchDatabase db;
    shop::ShopRecipe recipe;
    recipe.database = db.path();
    recipe.products = 2500;
    recipe.departments = 6;
    shop::makeShop(recipe);
    TFDConnection conx;
    conx.setParam(QStringLiteral("Database"), db.path());
    conx.setConnected(true);

    QList<VatRow> all;
    QList<VatRow> few;
    TFDQuery q(conx);
    q.setSQL(QStringLiteral("select SID from TBL_PRODUCTS order by SID desc"));
    q.Open();
    while (!q.Eof()) {
        all.append({VatTable::Products, q.fieldAsInt(0)});
        // Every 97th key goes into `few`: 2500 keys give 25 of them, starting at the 97th key
        // read.
        if (all.size() % 97 == 0)
            few.append(all.last());
        q.Next();
    }
    q.Close();
    ASSERT_GE(all.size(), 2500);
    const ReviewRows whole = readReviewRows(conx, vatWorkToTarget(all, shop::kTargetVat));
    const ReviewRows some = readReviewRows(conx, vatWorkToTarget(few, shop::kTargetVat));
    ASSERT_EQ(whole.rows.size(), all.size());
    ASSERT_EQ(some.rows.size(), few.size());
    QHash<qint32, QString> wholeText;
    for (int i = 0; i < whole.rows.size(); ++i) {
        // The whole review lists products in the work's order, which here is descending SID.
        ASSERT_EQ(whole.rows[i].row, all[i]);   // the work's order
        wholeText.insert(whole.rows[i].row.id, rowText(whole, whole.rows[i]));
    }
    // Each product in the small review must read exactly as it does in the whole one.
    for (const ReviewRow &r : some.rows)
        EXPECT_EQ(rowText(some, r), wholeText.value(r.row.id));
    // The shop maker's names are longer than 30 characters now and then; none is cut.
    const auto longest = std::max_element(whole.rows.cbegin(), whole.rows.cend(), [](const auto &a, const auto &b) {
        return a.description.size() < b.description.size();
    });
    EXPECT_GT(longest->description.size(), 30);
}

// Worked cases: runs of spaces and punctuation become one underscore, accents are dropped, and a
// letter with no plain form is dropped or replaced. Leading dots, slashes and dashes go. A blank
// name becomes "shop", and a name is cut to 100 characters.
TEST(ReviewFiles, AShopsNameMadeSafeForAFileName)
{
    const struct {
        const char *name;
        const char *safe;
    } cases[] = {
        {"Plimsoll Demo Forecourt – Café & Shop", "Plimsoll_Demo_Forecourt_Cafe_Shop"},
        {"shop01:/srv/nv32/shop.fdb", "shop01_srv_nv32_shop.fdb"},
        {"../../etc/passwd", "etc_passwd"},
        {"-rf", "rf"},
        {"  ", "shop"},
        {"Straße 7", "Stra_e_7"},
        {"Łódź", "odz"},
        {"C:\\NV32\\Data\\NV32.FDB", "C_NV32_Data_NV32.FDB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(safeFileName(QString::fromUtf8(c.name)).toStdString(), c.safe) << c.name;
    EXPECT_EQ(safeFileName(QString(300, u'x')).size(), 100);
    // Names that match with letter case ignored get -2, -3 in order, so "Corner  Shop!" is the
    // third "Corner_Shop". "Corner-Shop" differs and keeps its own name.
    EXPECT_EQ(uniqueSafeFileNames({"Corner Shop", "corner shop", "Corner-Shop", "Corner  Shop!"}),
              (QStringList{"Corner_Shop", "corner_shop-2", "Corner-Shop", "Corner_Shop-3"}));
}

TEST(ReviewFiles, AShopWithoutASiteNameHasNoName)
{
    shop::ScratchDatabase db;
    shop::createEmptyShop(db.path());
    // Without a SITE_NAME column, the shop name reads as empty.
    shop::runSql(db.path(), {"alter table TBL_SETUP drop SITE_NAME"});
    TFDConnection conx;
    conx.setParam(QStringLiteral("Database"), db.path());
    conx.setConnected(true);
    EXPECT_EQ(readShopName(conx), "");
    // Nor does a database whose codes have no description or rate lose its review.
    shop::runSql(db.path(), {"alter table TBL_VAT_CODES drop DESCRIPTION", "alter table TBL_VAT_CODES drop RATE"});
    shop::runSql(db.path(),
                 {"insert into TBL_VAT_CODES values (5, 2, '2022-12-31', '2099-12-31')",
                  "insert into TBL_DEPARTMENTS values (1, 'GROCERY', 'Y', 0, 5, null)"});
    const ReviewRows review = readReviewRows(conx, vatWorkToTarget({{VatTable::Departments, 1}}, 5));
    ASSERT_EQ(review.rows.size(), 1);
    EXPECT_EQ(review.codeText(review.rows[0].before.vat), "5");
    EXPECT_EQ(review.codeText(review.rows[0].before.purch), "null");
    EXPECT_TRUE(review.rows[0].changes());
}

TEST(ReviewFiles, ACodeIsNamedByItsNumberDescriptionAndRate)
{
    const QHash<qint32, VatCodeInfo> codes{{1, {QStringLiteral("Standard"), QStringLiteral("23")}},
                                           {5, {QStringLiteral("Zero rated 0%"), QStringLiteral("0")}},
                                           {6, {QString(), QStringLiteral("13.5")}},
                                           {7, {QStringLiteral("Exempt"), QString()}}};
    const struct {
        VatCode code;
        const char *text;
    } cases[] = {
        {VatCode::of(1), "1 Standard (23%)"},
        {VatCode::of(5), "5 Zero rated 0%"},   // the rate is in the description already
        {VatCode::of(6), "6 (13.5%)"},
        {VatCode::of(7), "7 Exempt"},
        {VatCode::of(9), "9"},   // not in TBL_VAT_CODES
        {VatCode{}, "null"},
    };
    // The format is the code's number, then its description, then the rate in brackets with "%".
    // An empty part is left out, a code absent from the table shows its number alone, and a null
    // code shows "null".
    for (const auto &c : cases)
        EXPECT_EQ(describeVatCode(codes, c.code).toStdString(), c.text);
}
