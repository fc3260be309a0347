// The product table cds: rows from a section's entries, the fields taken from the store key.
#include "ProductTable.h"
#include "StateImages.h"
#include <ostream>

#include <QAbstractItemModelTester>
#include <QPixmap>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using Entry = TSelectionStore::Entry;

// One row case: the store key and checked value fed in, and the product name and SKU expected from
// the key.
struct RowCase {
    const char *name;
    QString key;
    QString value;
    QString product;
    qint32 sku;
    // The case reads as its label in test listings.
    friend void PrintTo(const RowCase &c, std::ostream *os) { *os << c.name; }
};

class ProductRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(ProductRow, FieldsFromTheKey)
{
    const RowCase &c = GetParam();
    TProductTable cds;
    // Each case is a table of one row.
    cds.rebuild({Entry{c.key, c.value}});
    ASSERT_EQ(cds.rowCount(), 1);
    EXPECT_EQ(cds.product(0), c.product);
    EXPECT_EQ(cds.sku(0), c.sku);
    EXPECT_EQ(cds.checked(0), c.value);
    EXPECT_EQ(cds.fullKey(0), c.key);   // always the whole key, however long
    EXPECT_EQ(cds.data(cds.index(0, TProductTable::PRODUCT)).toString(), c.product);
    EXPECT_EQ(cds.data(cds.index(0, TProductTable::FULLKEY)).toString(), c.key);
}

const QString kLongName = QStringLiteral("Extra mature cheddar, farmhouse, cut & wrapped 400 g");

// The product is the text after the first "_" up to the next one, cut to 30 characters; 4294967297
// is 2^32 + 1, so keeping 32 bits leaves 1; a key without "_" has an empty product.
INSTANTIATE_TEST_SUITE_P(Keys, ProductRow,
                         ::testing::Values(RowCase{"Plain", "815_COLA", "N", "COLA", 815},
                                           RowCase{"UnderscoreCutsTheName", "7_SALT_AND_VINEGAR", "Y", "SALT", 7},
                                           RowCase{"LongNameShowsItsFirst30", "42_" + kLongName, "N",
                                                   kLongName.left(30), 42},
                                           RowCase{"Accents", "9_Café crème", "Y", "Café crème", 9},
                                           RowCase{"SkuNotANumber", "A1_ODD", "N", "ODD", 0},
                                           RowCase{"SkuKeptIn32Bits", "4294967297_WRAP", "N", "WRAP", 1},
                                           RowCase{"NoSeparator", "123", "N", "", 123}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ProductTable, RowsInEntryOrderAndCheckedImages)
{
    TProductTable cds;
    // The tester checks the model's consistency on every change below and stops the test at the
    // first fault.
    QAbstractItemModelTester tester(&cds, QAbstractItemModelTester::FailureReportingMode::Fatal);
    cds.rebuild({Entry{"2_B", "Y"}, Entry{"1_A", "N"}});
    ASSERT_EQ(cds.rowCount(), 2);
    // Rows keep the entries' order: "2_B" stays first although "1_A" would sort before it.
    EXPECT_EQ(cds.product(0), "B");
    EXPECT_EQ(cds.columnCount(), 4);
    for (int f = 0; f < TProductTable::FieldCount; ++f)
        EXPECT_EQ(cds.headerData(f, Qt::Horizontal).toString(), TProductTable::fieldName(f));
    // Field names are matched exactly; the lower-case form is not found.
    EXPECT_EQ(TProductTable::fieldIndex("CHECKED"), TProductTable::CHECKED);
    EXPECT_EQ(TProductTable::fieldIndex("checked"), -1);

    const auto image = [&](int row) {
        return cds.data(cds.index(row, TProductTable::CHECKED), Qt::DecorationRole).value<QPixmap>();
    };
    // A "Y" row shows state image 2, an "N" row image 1; pixmaps are compared as images since
    // QPixmap has no equality.
    EXPECT_EQ(image(0).toImage(), StateImages::il(2).toImage());
    EXPECT_EQ(image(1).toImage(), StateImages::il(1).toImage());
    EXPECT_TRUE(cds.data(cds.index(0, TProductTable::CHECKED)).toString().isEmpty());   // no text
    EXPECT_FALSE(cds.flags(cds.index(0, TProductTable::PRODUCT)) & Qt::ItemIsEditable);

    QSignalSpy changed(&cds, &QAbstractItemModel::dataChanged);
    cds.setChecked(1, "Y");
    EXPECT_EQ(cds.checked(1), "Y");
    // Changing one row's value emits a single dataChanged.
    EXPECT_EQ(changed.count(), 1);
    // setAllChecked overwrites every row, whatever its value was.
    cds.setAllChecked("N");
    EXPECT_EQ(cds.checked(0), "N");
    EXPECT_EQ(cds.checked(1), "N");

    // An empty list leaves no rows.
    cds.rebuild({});
    EXPECT_EQ(cds.rowCount(), 0);
}

TEST(ProductTable, RebuildIsOneReset)
{
    TProductTable cds;
    QSignalSpy reset(&cds, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&cds, &QAbstractItemModel::rowsInserted);
    QList<Entry> entries;
    for (int i = 0; i < 500; ++i)
        entries.append({QString::number(i) + "_P", "N"});
    cds.rebuild(entries);
    // Five hundred entries arrive as a single model reset, not as row insertions.
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(cds.rowCount(), 500);
}

}   // namespace
