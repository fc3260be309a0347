// Finding products by part of their description or SKU: the folding that makes letter case and
// accents not matter, the words of a query, the limit of the list, and what is indexed.
#include "ProductFinder.h"
#include "SelectionStore.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

// One folding case: a label for test listings, the UTF-16 input and the expected folded text in
// UTF-8.
struct FoldCase {
    const char *name;
    const char16_t *text;
    const char *folded;
};

void PrintTo(const FoldCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProductFinderFold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(ProductFinderFold, DropsCaseAndAccents)
{
    // Compared as std::string so that a failure prints both texts readably.
    EXPECT_EQ(TProductFinder::fold(QString::fromUtf16(GetParam().text)).toStdString(), GetParam().folded);
}

// Cases cover lower case, accents whether composed or already decomposed, ß and ẞ both to "ss",
// ligatures split, stroked letters to their base, curly quotes to straight ones, Greek lowered
// with the final Σ as σ, and × kept.
INSTANTIATE_TEST_SUITE_P(
    Texts, ProductFinderFold,
    ::testing::Values(FoldCase{"Ascii", u"Cola ZERO 330ml", "cola zero 330ml"},
                      FoldCase{"AcuteAndGrave", u"Café Crème", "cafe creme"},
                      FoldCase{"Circumflex", u"Brûlée Dessert", "brulee dessert"},
                      FoldCase{"Umlauts", u"Müller Häagen-Dazs", "muller haagen-dazs"},
                      FoldCase{"DecomposedAlready", u"Cafe\u0301", "cafe"},
                      FoldCase{"SharpS", u"Straße STRASSE", "strasse strasse"},
                      FoldCase{"CapitalSharpS", u"GROẞE", "grosse"},
                      FoldCase{"Ligatures", u"Æble Œuvre ﬁne", "aeble oeuvre fine"},
                      FoldCase{"SlashedAndStroked", u"Ølby Łódź Đakovo", "olby lodz dakovo"},
                      FoldCase{"TypographicQuotes", u"Kellogg’s “Special”", "kellogg's \"special\""},
                      FoldCase{"Greek", u"ΚΑΦΈΣ", "καφεσ"}, FoldCase{"MultiplicationSignStays", u"6×25g", "6×25g"}),
    [](const auto &info) { return std::string(info.param.name); });

class ProductFinderTest : public ::testing::Test {
protected:
    ProductFinderTest()
    {
        // Keys in the loader's order (by description); some products lie in several sections.
        const char16_t *products[][2] = {
            {u"1001", u"Café Noir Biscuits"}, {u"1002", u"Cafetière Coffee 250g"},
            {u"1003", u"Crème de la Crème"},  {u"1004", u"Creamy Crackers_Large"},
            {u"2001", u"IRISH TIMES"},        {u"2002", u"Kellogg’s Corn Flakes"},
            {u"20021", u"Straße Mix"},        {u"3003", u"Tea Bags 80 Pack"},
        };
        // Keys are "sku_description"; every product sits in section 100001, and those whose key
        // starts with 2 (2001, 2002, 20021) also in 200010.
        for (const auto &p : products) {
            const QString key = QString::fromUtf16(p[0]) + u'_' + QString::fromUtf16(p[1]);
            store.writeValue(QStringLiteral("100001"), key, QStringLiteral("N"));
            if (key.startsWith(u'2'))
                store.writeValue(QStringLiteral("200010"), key, QStringLiteral("N"));
        }
        // keyId registers a key with no section, which the finder must not offer.
        store.keyId(QStringLiteral("9999_Café Unlisted"));   // seen by the store, held by no section
    }

    // Runs the finder with the limit, hands back the total when asked, and returns the SKUs of the
    // listed keys in order.
    QStringList found(const QString &query, qsizetype limit = 100, qsizetype *total = nullptr)
    {
        const TProductFinder finder(store);
        const TProductFinder::Matches m = finder.find(query, limit);
        if (total)
            *total = m.total;
        QStringList skus;
        for (int id : m.keyIds)
            skus << QString::number(skuOfKey(store.keyText(id)));
        return skus;
    }

    TSelectionStore store;
};

TEST_F(ProductFinderTest, MatchesPartOfTheDescriptionIgnoringCaseAndAccents)
{
    // Both spellings of Café match 1001 and 1002 only; the unlisted 9999 key is never among them.
    EXPECT_EQ(found("cafe"), QStringList({"1001", "1002"}));
    EXPECT_EQ(found("CAFÉ"), QStringList({"1001", "1002"}));
    EXPECT_EQ(found("creme"), QStringList({"1003"}));
    EXPECT_EQ(found("crème de"), QStringList({"1003"}));
    EXPECT_EQ(found("strasse"), QStringList({"20021"}));
    EXPECT_EQ(found("straße"), QStringList({"20021"}));
    EXPECT_EQ(found("kellogg's"), QStringList({"2002"}));
    EXPECT_EQ(found("times"), QStringList({"2001"}));
    EXPECT_EQ(found("large"), QStringList({"1004"}));   // the description after a "_" counts too
    EXPECT_EQ(found("zzz"), QStringList());
}

TEST_F(ProductFinderTest, EveryWordMustOccurInTheSkuOrTheDescription)
{
    EXPECT_EQ(found("  biscuits   noir "), QStringList({"1001"}));   // any order, any blanks
    EXPECT_EQ(found("coffee cafe"), QStringList({"1002"}));
    EXPECT_EQ(found("cafe tea"), QStringList());
    // Products in two sections still appear once each.
    EXPECT_EQ(found("200"), QStringList({"2001", "2002", "20021"}));   // part of a SKU
    // 2002 matches the SKU of 20021 and "mix" its description; 2002 itself lacks "mix".
    EXPECT_EQ(found("2002 mix"), QStringList({"20021"}));
    EXPECT_EQ(found("80"), QStringList({"3003"}));   // a number in the description
}

TEST_F(ProductFinderTest, ListsEachProductOnceUpToTheLimitAndCountsThemAll)
{
    qsizetype total = 0;
    // "c" occurs many times in some descriptions: each product is still one match.
    EXPECT_EQ(found("c", 3, &total), QStringList({"1001", "1002", "1003"}));
    // The six are 1001, 1002, 1003, 1004, 2002 (Corn) and 3003 (Pack); 2001 and 20021 have no c.
    EXPECT_EQ(total, 6);
    // Limit 0 lists nothing but still counts every match.
    EXPECT_EQ(found("c", 0, &total), QStringList());
    EXPECT_EQ(total, 6);
}

TEST_F(ProductFinderTest, AProductNoNodeListsIsNotOfferedAndAnEmptyQueryFindsNothing)
{
    EXPECT_EQ(found("unlisted"), QStringList());
    qsizetype total = -1;
    EXPECT_EQ(found("   ", 100, &total), QStringList());
    EXPECT_EQ(total, 0);
    // Eight products: the key held by no section is not indexed.
    EXPECT_EQ(TProductFinder(store).size(), 8);
    // An empty store finds nothing.
    EXPECT_EQ(TProductFinder(TSelectionStore()).find("a", 10).total, 0);
}

TEST(ProductFinderKey, SkuAndWholeDescriptionOfAKey)
{
    // The SKU is the number before the first "_", 0 when that is no number; the description is
    // everything after it, later underscores included, and empty without one.
    EXPECT_EQ(skuOfKey("815_COLA_ZERO"), 815);
    EXPECT_EQ(descriptionOfKey("815_COLA_ZERO"), "COLA_ZERO");
    EXPECT_EQ(skuOfKey("x_COLA"), 0);
    EXPECT_EQ(descriptionOfKey("815"), "");
}

}   // namespace
