// The hierarchy loader over real Firebird databases (embedded engine): hand-written shops for the
// tricky hierarchies, and a generated shop for the order of the products in every section.
#include "EventPump.h"
#include "FDConnection.h"
#include "HierarchyLoader.h"
#include "SelectionView.h"
#include "ShopMaker.h"
#include "ShopTreeModel.h"
#include "TreeIndex.h"
#include "TreeText.h"

#include <QTableView>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

using namespace TreeIndex;

// Longer than thirty characters: the tree must still show the whole text.
const QString kLongDept = QStringLiteral("A description longer than thirty chars");                           // 38
// The grid shows only its first thirty characters through cds.product, while the stored key keeps
// the whole description.
const QString kLongProduct = QStringLiteral("Hand-cut crisps, sea salt and cider vinegar, sharing bag 15");   // 59

// force and whs go into TBL_SETUP's FORCE_HIERARCHY and WHS_ID, the two values the preselection
// cases vary.
QStringList edgeShopRows(const QString &force, const QString &whs)
{
    // Fuel has report group 1. Closed/Gone and Off are inactive with no active rows below them.
    // Old and "Inactive sub" are inactive but have active children, so the tree shows them only as
    // parents.
    return {
        QStringLiteral("insert into TBL_SETUP (SETUP_ID, FORCE_HIERARCHY, WHS_ID) values (1, '%1', '%2')")
            .arg(force, whs),
        "insert into TBL_VAT_CODES values (5, 2, '2022-12-31', '2099-12-31', 0, 'Zero')",
        "insert into TBL_VAT_CODES values (4, 2, '2020-01-01', '2022-12-30', 0, 'Old zero')",
        // departments: id, description, active, report group
        "insert into TBL_DEPARTMENTS (DEPT_ID, DESCRIPTION, IS_ACTIVE, REPORT_GROUP) values (1, 'NEWS', 'Y', 0)",
        "insert into TBL_DEPARTMENTS (DEPT_ID, DESCRIPTION, IS_ACTIVE, REPORT_GROUP) values (2, 'grocery', 'Y', 0)",
        "insert into TBL_DEPARTMENTS (DEPT_ID, DESCRIPTION, IS_ACTIVE, REPORT_GROUP) values (3, 'Fuel', 'Y', 1)",
        "insert into TBL_DEPARTMENTS (DEPT_ID, DESCRIPTION, IS_ACTIVE, REPORT_GROUP) values (4, 'Old', 'N', 0)",
        "insert into TBL_DEPARTMENTS (DEPT_ID, DESCRIPTION, IS_ACTIVE, REPORT_GROUP) values (5, 'Closed', 'N', 0)",
        ("insert into TBL_DEPARTMENTS (DEPT_ID, DESCRIPTION, IS_ACTIVE, REPORT_GROUP) "
         "values (6, ' Caf\u00e9 & Bar_1 ', 'Y', 0)"),
        "insert into TBL_DEPARTMENTS (DEPT_ID, DESCRIPTION, IS_ACTIVE, REPORT_GROUP) values (7, '" + kLongDept
            + "', 'Y', 0)",
        "insert into TBL_DEPARTMENTS (DEPT_ID, DESCRIPTION, IS_ACTIVE, REPORT_GROUP) values (100001, 'Big', 'Y', 0)",
        "insert into TBL_DEPARTMENTS (DEPT_ID, DESCRIPTION, IS_ACTIVE, REPORT_GROUP) values (8, 'newspapers ', 'Y', 0)",
        // sub-departments: id, department, description, active
        "insert into TBL_SUB_DEPARTMENTS (SUB_DEPT, DEPT_ID, DESCRIPTION, IS_ACTIVE) values (10, 1, 'Daily', 'Y')",
        "insert into TBL_SUB_DEPARTMENTS (SUB_DEPT, DEPT_ID, DESCRIPTION, IS_ACTIVE) values (11, 1, 'Sunday', 'Y')",
        "insert into TBL_SUB_DEPARTMENTS (SUB_DEPT, DEPT_ID, DESCRIPTION, IS_ACTIVE) values (12, 3, 'Diesel', 'Y')",
        "insert into TBL_SUB_DEPARTMENTS (SUB_DEPT, DEPT_ID, DESCRIPTION, IS_ACTIVE) values (13, 4, 'Leftovers', 'Y')",
        "insert into TBL_SUB_DEPARTMENTS (SUB_DEPT, DEPT_ID, DESCRIPTION, IS_ACTIVE) values (14, 5, 'Gone', 'N')",
        ("insert into TBL_SUB_DEPARTMENTS (SUB_DEPT, DEPT_ID, DESCRIPTION, IS_ACTIVE) "
         "values (15, 1, 'Inactive sub', 'N')"),
        "insert into TBL_SUB_DEPARTMENTS (SUB_DEPT, DEPT_ID, DESCRIPTION, IS_ACTIVE) values (1, 100001, 'Tiny', 'Y')",
        "insert into TBL_SUB_DEPARTMENTS (SUB_DEPT, DEPT_ID, DESCRIPTION, IS_ACTIVE) values (16, 1, 'Press', 'Y')",
        // level-3 departments: id, sub-department, description, active
        "insert into TBL_L3DEPARTMENTS (L3DID, L2DID, DESCRIPTION, IS_ACTIVE) values (100, 10, 'Nat', 'Y')",
        "insert into TBL_L3DEPARTMENTS (L3DID, L2DID, DESCRIPTION, IS_ACTIVE) values (101, 15, 'Regional', 'Y')",
        "insert into TBL_L3DEPARTMENTS (L3DID, L2DID, DESCRIPTION, IS_ACTIVE) values (102, 12, 'Petrol', 'Y')",
        "insert into TBL_L3DEPARTMENTS (L3DID, L2DID, DESCRIPTION, IS_ACTIVE) values (103, 16, 'NEWSPAPERS', 'Y')",
        "insert into TBL_L3DEPARTMENTS (L3DID, L2DID, DESCRIPTION, IS_ACTIVE) values (104, 10, 'Off', 'N')",
        // products: SID, description, department, sub-department, level-3 department
        "insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID) values (1, 'Times', 1, 10, 100)",
        "insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID) values (2, 'Mirror', 1, 11, null)",
        "insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID) values (3, 'Beans', 2, null, null)",
        "insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID) values (4, 'Diesel', 3, 12, 102)",
        ("insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID) "
         "values (5, 'Tiny thing', 100001, 1, null)"),
        ("insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID) "
         "values (6, 'Apple_Green', 2, null, null)"),
        "insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID) values (7, 'apple', 2, null, null)",
        "insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID) values (9, 'Beans', 2, null, null)",
        "insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID) values (8, '" + kLongProduct
            + "', 6, null, null)",
        "insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID) values (10, 'Herald', 1, 16, 103)",
        "insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID) values (11, 'Sub one only', 7, 1, null)",
    };
}

// A selection view wired to a tree view, a grid, a product table and a store, plus a loader on one
// connection. The constructor connects at once, and load() fills the tree and the store.
class Loaded {
public:
    // q1 and view take references to members declared above them, so the declaration order must
    // keep conx before q1 and tv, lb, cds, store and caption before view.
    explicit Loaded(const QString &database)
        : q1(conx), view(&tv, &lb, &cds, store, [this](const QString &c) { caption = c; })
    {
        // Makes the grid and caption follow the tree's current node; the checks on caption and cds
        // depend on this.
        QObject::connect(&view, &TSelectionView::currentNodeChanged,
                         [this](const QModelIndex &current) { view.tvChange(current); });
        // The loader needs the view's tree model, so it is created after the view. connectTo
        // throws EDatabaseError when the connection fails.
        loader = std::make_unique<THierarchyLoader>(conx, q1, view.treeModel(), pump);
        loader->connectTo(database);
    }
    void load() { loader->load(view, newVID); }

    // Compares texts exactly, so "NEWSPAPERS" and "newspapers" find different nodes; returns an
    // invalid index when no node matches.
    QModelIndex find(const QString &text)
    {
        for (const QModelIndex &node : allNodes(tv))
            if (TreeIndex::text(node) == text)
                return node;
        return {};
    }

    TFDConnection conx;
    TFDQuery q1;
    QTreeView tv;
    QTableView lb;
    TProductTable cds;
    TSelectionStore store;
    QString caption;
    TSelectionView view;
    TEventPump pump;
    std::unique_ptr<THierarchyLoader> loader;
    // Stays -1 until load() writes it.
    qint32 newVID = -1;
};

class EdgeShop : public ::testing::Test {
protected:
    void make(const QString &force, const QString &whs)
    {
        // Creates the empty schema first; the edge rows are inserted into it.
        shop::createEmptyShop(db.path());
        shop::runSql(db.path(), edgeShopRows(force, whs));
    }
    shop::ScratchDatabase db;
};

TEST_F(EdgeShop, TreeStoreAndFirstDepartment)
{
    // FORCE_HIERARCHY "0" turns preselection off, so every tick below starts unticked.
    make("0", "1");
    Loaded w(db.path());
    w.load();
    EXPECT_EQ(TreeText::ofTree(w.tv).toStdString(),
              "[\"Caf\u00e9 & Bar_1\" \"" + kLongDept.toStdString()
                  + "\" Big[Tiny] grocery NEWS[Daily[Nat] \"Inactive sub\"[Regional] Press[NEWSPAPERS] Sunday]"
                    " newspapers Old[Leftovers]]");
    EXPECT_EQ(w.newVID, 5);
    // Section names follow level × 100000 + id, as 100002 (department 2), 200010 (sub-department
    // 10) and 300100 (level 3, 100) show. Department 100001 would give 200001, the same as
    // sub-department 1, so it gets "1:100001" instead.
    EXPECT_FALSE(w.loader->preselectNewspapers());

    // Big ids keep their own sections: department 100001 and sub-department 1 no longer meet.
    EXPECT_EQ(w.store.keysOf("1:100001"), QStringList({"5_Tiny thing"}));
    // Section 200001 holds both products with SUB_DEPT 1, although they belong to departments
    // 100001 and 7.
    EXPECT_EQ(w.store.keysOf("200001"), QStringList({"11_Sub one only", "5_Tiny thing"}));
    // Sections in the order the nodes were added (by key: departments, then sub-departments ...); no section for a node
    // without products, none for the fuel rows.
    EXPECT_EQ(w.store.sectionNames(),
              QStringList({"100006", "100007", "1:100001", "100002", "100001", "200010", "200016", "200011", "200001",
                           "300100", "300103"}));
    // "apple" comes after "Beans" because case is not ignored here, and the two Beans rows keep
    // SID order 3, then 9.
    EXPECT_EQ(w.store.keysOf("100002"), QStringList({"6_Apple_Green", "3_Beans", "9_Beans", "7_apple"}));
    EXPECT_EQ(w.store.keysOf("100006"), QStringList({"8_" + kLongProduct}));
    // Department 1's section gathers its products from all its sub-departments and level-3
    // departments.
    EXPECT_EQ(w.store.keysOf("100001"), QStringList({"10_Herald", "2_Mirror", "1_Times"}));
    for (const QString &s : w.store.sectionNames())
        for (const QString &k : w.store.keysOf(s))
            EXPECT_EQ(w.store.readValue(s, k, ""), "N") << s.toStdString() << " " << k.toStdString();

    // The first department is selected and collapsed; the grid lists its products.
    EXPECT_EQ(w.tv.currentIndex(), top(w.tv, 0));
    // The "&" of the description is doubled in the caption, and the leading and trailing spaces of
    // the stored text are gone.
    EXPECT_EQ(w.caption.toStdString(), "   Caf\u00e9 && Bar_1 Products");
    ASSERT_EQ(w.cds.rowCount(), 1);
    EXPECT_EQ(w.cds.product(0), kLongProduct.left(30));
    EXPECT_EQ(w.cds.fullKey(0), "8_" + kLongProduct);
    for (const QModelIndex &node : allNodes(w.tv))
        EXPECT_FALSE(w.tv.isExpanded(node));
}

struct SetupCase {
    const char *name;
    const char *force;
    const char *whs;
    bool preselect;
};

// The edge shop fixture with a SetupCase for TBL_SETUP's two values.
class Preselection : public EdgeShop, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(Preselection, NeedsForceHierarchy1AndWarehouse1)
{
    make(GetParam().force, GetParam().whs);
    Loaded w(db.path());
    w.load();
    EXPECT_EQ(w.loader->preselectNewspapers(), GetParam().preselect);
    // "NEWSPAPERS" is level-3 node 103; "newspapers" is department 8, whose stored text ends with
    // a space.
    const QModelIndex l3 = w.find("NEWSPAPERS");
    const QModelIndex dept = w.find("newspapers");
    ASSERT_TRUE(l3.isValid() && dept.isValid());
    // The level-3 node comes last in key order and wins over the department of that name.
    EXPECT_EQ(stateIndex(l3), GetParam().preselect ? kTicked : kUnticked);
    EXPECT_EQ(stateIndex(dept), kUnticked);
    const QString expected = GetParam().preselect ? "Y" : "N";
    // Herald lies under department 1, sub-department 16 and level-3 103, so the tick shows in all
    // three sections. Times, in the same department, stays "N": only the products under the
    // preselected node are ticked.
    for (const char *section : {"100001", "200016", "300103"})
        EXPECT_EQ(w.store.readValue(section, "10_Herald", ""), expected) << section;
    EXPECT_EQ(w.store.readValue("100001", "1_Times", ""), "N");
    EXPECT_EQ(w.tv.currentIndex(), top(w.tv, 0));   // the first department is still selected
}

// Preselection turns on only with FORCE_HIERARCHY "1"; an empty or non-numeric value turns it off,
// like "2" does.
INSTANTIATE_TEST_SUITE_P(Setup, Preselection,
                         ::testing::Values(SetupCase{"Both1", "1", "1", true}, SetupCase{"Whs257", "1", "257", true},
                                           SetupCase{"Force2", "2", "1", false}, SetupCase{"Whs2", "1", "2", false},
                                           SetupCase{"ForceEmpty", "", "1", false},
                                           SetupCase{"ForceNotNumber", "yes", "1", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// When the newspapers node is the first department itself, the final selection changes nothing:
// the grid shows that department's products, now ticked.
TEST(Loader, NewspapersAsTheFirstDepartmentShowsItsProductsTicked)
{
    shop::ScratchDatabase db;
    shop::createEmptyShop(db.path());
    shop::runSql(
        db.path(),
        {
            "insert into TBL_SETUP (SETUP_ID, FORCE_HIERARCHY, WHS_ID) values (1, '1', '1')",
            ("insert into TBL_DEPARTMENTS (DEPT_ID, DESCRIPTION, IS_ACTIVE, REPORT_GROUP) values (1, 'Newspapers', "
             "'Y', 0)"),
            "insert into TBL_DEPARTMENTS (DEPT_ID, DESCRIPTION, IS_ACTIVE, REPORT_GROUP) values (2, 'Tobacco', 'Y', 0)",
            "insert into TBL_SUB_DEPARTMENTS (SUB_DEPT, DEPT_ID, DESCRIPTION, IS_ACTIVE) values (10, 1, 'Daily', 'Y')",
            "insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID) values (1, 'Times', 1, 10, null)",
            "insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID) values (2, 'Mirror', 1, null, null)",
            "insert into TBL_PRODUCTS (SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID) values (3, 'Cigars', 2, null, null)",
        });
    Loaded w(db.path());
    w.load();
    // Daily is ticked as well because it lies under the preselected Newspapers department; Tobacco
    // is not.
    EXPECT_EQ(TreeText::ofTree(w.tv).toStdString(), "[Newspapers*[Daily*] Tobacco]");
    EXPECT_EQ(w.tv.currentIndex(), top(w.tv, 0));
    EXPECT_EQ(w.caption.toStdString(), "   Newspapers Products");
    ASSERT_EQ(w.cds.rowCount(), 2);
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(w.cds.checked(r).toStdString(), "Y") << w.cds.product(r).toStdString();
    // Times is ticked in its sub-department's section too, while Cigars under Tobacco keeps "N".
    EXPECT_EQ(w.store.readValue("200010", "1_Times", ""), "Y");
    EXPECT_EQ(w.store.readValue("100002", "3_Cigars", ""), "N");
}

TEST_F(EdgeShop, AFailingStatementEndsTheLoadAndLeavesWhatWasBuilt)
{
    make("0", "1");
    try {
        // The try block turns a setup error into a plain test failure that carries its message.
        shop::runSql(db.path(), {"drop trigger TAU_DEPT", "drop table TBL_PRODUCTS"});
    } catch (const PlimsollError &e) {
        FAIL() << e.what();
    }
    Loaded w(db.path());
    // Reading the products fails because their table was dropped, so load() throws. newVID and the
    // tree already hold what was built before that.
    EXPECT_THROW(w.load(), EDatabaseError);
    EXPECT_EQ(w.newVID, 5);
    // Seven top-level nodes, as in the full edge tree: Café, the long description, Big, grocery,
    // NEWS, newspapers and Old.
    EXPECT_EQ(topCount(w.tv), 7);   // the tree was built before the products were read
    // No section is written, because products are stored only once they have been read.
    EXPECT_TRUE(w.store.sectionNames().isEmpty());
}

TEST(Loader, AConnectionThatFailsRaisesTheDatabaseError)
{
    shop::ScratchDatabase db;
    TFDConnection conx;
    TFDQuery q1(conx);
    TSelectionStore store;
    TShopTreeModel tree(store);
    TEventPump pump;
    // Only the tree model is needed here; no view is involved, because the load never starts.
    THierarchyLoader loader(conx, q1, tree, pump);
    // The path names a file that does not exist in the scratch folder.
    EXPECT_THROW(loader.connectTo(db.folder() + "/missing.fdb"), EDatabaseError);
}

TEST(Loader, EmptyHierarchyLeavesTheTreeEmpty)
{
    shop::ScratchDatabase db;
    shop::createEmptyShop(db.path());
    Loaded w(db.path());
    w.load();
    EXPECT_EQ(topCount(w.tv), 0);
    EXPECT_FALSE(w.tv.currentIndex().isValid());
    // newVID is 0 when the shop has no hierarchy, compared with 5 for the edge shop.
    EXPECT_EQ(w.newVID, 0);
}

// Every section lists its products in the order of the node's own statement
// "select * from TBL_PRODUCTS where <column> = :DID order by DESCRIPTION" (ties by SID), and
// each product lies in the sections of its department, sub-department and level-3 department.
TEST(Loader, SectionsHoldTheOrderOfThePerNodeStatements)
{
    shop::ScratchDatabase db;
    shop::ShopRecipe recipe;
    recipe.database = db.path();
    // A generated shop with 3000 products over 12 departments, used to compare the store against
    // the database's own order.
    recipe.products = 3000;
    recipe.departments = 12;
    const shop::ShopSummary summary = shop::makeShop(recipe);
    Loaded w(db.path());
    w.load();
    ASSERT_GT(topCount(w.tv), 0);

    // A node's level picks the column: 1 is department, 2 is sub-department, 3 is level 3.
    const char *columns[] = {"DEPT_ID", "SUB_DEPT", "L3DID"};
    int checked = 0;
    for (const QModelIndex &node : allNodes(w.tv)) {
        // The query is reused for every node, so it is closed before its statement is replaced.
        w.q1.Close();
        w.q1.setSQL(QStringLiteral("select * from TBL_PRODUCTS where %1 = :DID\r\norder by DESCRIPTION, SID")
                        .arg(QLatin1String(columns[level(node) - 1])));
        // Parameter 0 is :DID, bound to the node's own id.
        w.q1.setParamInt(0, nodeId(node));
        w.q1.Open();
        QStringList expected;
        while (!w.q1.Eof()) {
            expected.append(w.q1.fieldAsText("SID") + "_" + w.q1.fieldAsText("DESCRIPTION"));
            w.q1.Next();
        }
        // Compares the full lists, order included, so any difference in sorting or in which
        // products are included fails here.
        ASSERT_EQ(w.store.keysOf(sectionOf(node)), expected) << text(node).toStdString();
        checked += int(expected.size());
    }
    // Each product counts once under every node it lies under, so the total exceeds the product
    // count.
    EXPECT_GT(checked, summary.products);   // products counted under more than one node
}

}   // namespace
