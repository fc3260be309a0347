// The codes of given rows read in chunks of keys (and the rest in a smaller chunk), or in one pass
// over a table when many rows are wanted: every wanted row that exists comes back once with the
// codes the table holds, keys without a row are left out, and "differing from" leaves out the rows
// already on that code.
#include "VatRowReader.h"
#include "FDConnection.h"
#include "ShopMaker.h"
#include "VatRows.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <gtest/gtest.h>
#include <ostream>

namespace {

struct ReadCase {
    const char *label;
    VatTable table;
    int keys;           // how many existing keys are asked for (every existing one when more)
    bool withMissing;   // a key without a row among them
    bool differing;     // only rows whose codes are not the shop's target code
    friend void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.label; }
};

class VatRowReaderTest : public ::testing::TestWithParam<ReadCase> {
protected:
    static void SetUpTestSuite()
    {
        s_db = new shop::ScratchDatabase(false);
        shop::ShopRecipe recipe;
        recipe.database = s_db->connectionString();
        recipe.products = 2600;
        recipe.departments = 16;
        s_summary = shop::makeShop(recipe);
        // Some rows already on the target code, one department with no purchase code.
        shop::runSql(
            recipe.database,
            {QStringLiteral("update TBL_PRODUCTS set VAT_ID = %1 where mod(SID, 7) = 0").arg(s_summary.targetVatId),
             QStringLiteral("update TBL_DEPARTMENTS set VAT_ID = %1, PURCH_VAT = %1 where mod(DEPT_ID, 3) = 0")
                 .arg(s_summary.targetVatId),
             QStringLiteral("update TBL_DEPARTMENTS set VAT_ID = %1, PURCH_VAT = null where DEPT_ID = 1")
                 .arg(s_summary.targetVatId)});
    }
    static void TearDownTestSuite()
    {
        delete s_db;
        s_db = nullptr;
    }

    // Every row of the table as the server holds it, read plainly.
    static QHash<qint32, VatCodes> wholeTable(TFDConnection &conx, VatTable table)
    {
        const VatTableInfo &t = vatTableInfo(table);
        TFDQuery q(conx);
        q.setSQL(QStringLiteral("select %1, %2, %3 from %4")
                     .arg(QLatin1String(t.key), QLatin1String(t.vat),
                          t.purch ? QLatin1String(t.purch) : QLatin1String("cast(null as integer)"),
                          QLatin1String(t.table)));
        q.Open();
        QHash<qint32, VatCodes> rows;
        while (!q.Eof()) {
            VatCodes codes;
            codes.vat = q.fieldIsNull(1) ? VatCode{} : VatCode::of(q.fieldAsInt(1));
            if (t.purch)
                codes.purch = q.fieldIsNull(2) ? VatCode{} : VatCode::of(q.fieldAsInt(2));
            rows.insert(q.fieldAsInt(0), codes);
            q.Next();
        }
        q.Close();
        return rows;
    }

    static shop::ScratchDatabase *s_db;
    static shop::ShopSummary s_summary;
};

shop::ScratchDatabase *VatRowReaderTest::s_db = nullptr;
shop::ShopSummary VatRowReaderTest::s_summary;

TEST_P(VatRowReaderTest, ReturnsExactlyTheWantedRowsWithTheirCodes)
{
    const ReadCase &c = GetParam();
    TFDConnection conx;
    conx.setParam(QStringLiteral("Database"), s_db->connectionString());
    conx.setConnected(true);
    const QHash<qint32, VatCodes> table = wholeTable(conx, c.table);
    QList<qint32> existing = table.keys();
    std::sort(existing.begin(), existing.end());
    ASSERT_GE(existing.size(), std::min<qsizetype>(c.keys, 2600)) << "the shop is too small for the case";

    // Every other existing key from the back, so that the chunks hold keys far apart.
    QList<qint32> ids;
    for (qsizetype i = existing.size() - 1; i >= 0 && ids.size() < c.keys; i -= (existing.size() > 2 * c.keys ? 2 : 1))
        ids << existing[i];
    if (c.withMissing)
        ids.insert(ids.size() / 2, existing.last() + 1000);
    const QSet<qint32> wanted(ids.cbegin(), ids.cend());

    const std::optional<qint32> target = c.differing ? std::optional<qint32>(s_summary.targetVatId) : std::nullopt;
    TFDQuery q(conx);
    const QHash<qint32, VatCodes> read = readVatCodes(q, c.table, ids, wanted, target);

    QHash<qint32, VatCodes> expected;
    for (const qint32 id : ids) {
        const auto it = table.constFind(id);
        if (it == table.constEnd())
            continue;
        const bool onTarget = it->vat == VatCode::of(s_summary.targetVatId)
            && (!vatTableInfo(c.table).purch || it->purch == VatCode::of(s_summary.targetVatId));
        if (c.differing && onTarget)
            continue;
        expected.insert(id, *it);
    }
    ASSERT_FALSE(expected.isEmpty()) << "the case reads nothing";
    EXPECT_EQ(read.size(), expected.size());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const auto got = read.constFind(it.key());
        ASSERT_NE(got, read.constEnd()) << "row " << it.key() << " was not read";
        EXPECT_TRUE(*got == *it) << "row " << it.key() << " read with other codes";
    }
}

INSTANTIATE_TEST_SUITE_P(
    ChunksAndScans, VatRowReaderTest,
    ::testing::Values(ReadCase{"OneDepartment", VatTable::Departments, 1, false, false},
                      ReadCase{"DepartmentsAndAMissingKey", VatTable::Departments, 7, true, false},
                      ReadCase{"DepartmentsNotOnTheTarget", VatTable::Departments, 16, false, true},
                      ReadCase{"ASmallChunkFilledUp", VatTable::Products, 9, false, false},
                      ReadCase{"ASmallChunkExactly", VatTable::Products, 8, false, false},
                      ReadCase{"AMiddleChunkAndAMissingKey", VatTable::Products, 39, true, false},
                      ReadCase{"AFullChunkAndOneMore", VatTable::Products, 201, false, false},
                      ReadCase{"FullChunksAndARestNotOnTheTarget", VatTable::Products, 447, true, true},
                      ReadCase{"AScanOfTheTable", VatTable::Products, 2100, true, false},
                      ReadCase{"AScanNotOnTheTarget", VatTable::Products, 2100, false, true}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.label); });

}   // namespace
