// Ctrl+S and Ctrl+O in the main window on a generated shop: the ticks saved and loaded back
// exactly, a selection ticked in the window as the program without a window ticks it (the same
// VAT change), what the shop lacks reported, a file that cannot be used refused.
#include "AdvDialogs.h"
#include "FDConnection.h"
#include "FileDialogs.h"
#include "ProductTable.h"
#include "SelectionFile.h"
#include "ShopMaker.h"
#include "ShopTree.h"
#include "ShopTreeModel.h"
#include "TempRegistry.h"
#include "TreeIndex.h"
#include "VatPlan.h"
#include "fmMain.h"

#include <QFile>
#include <QMap>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

using namespace TreeIndex;

// The ticks on show: each node's state in tree order, each product's value in each section.
struct Ticks {
    QList<bool> nodes;
    QMap<QString, QString> products;   // "section|key" -> value
    friend bool operator==(const Ticks &, const Ticks &) = default;
};

Ticks ticksOf(TfmMain &w)
{
    Ticks t;
    for (const ShopNode &n : w.treeModel().nodes())
        t.nodes << n.ticked;
    for (const QString &section : w.store()->sectionNames())
        for (const TSelectionStore::Entry &e : w.store()->entriesOf(section))
            t.products.insert(section + u'|' + e.key, e.value);
    return t;
}

class SelectionFileWindow : public ::testing::Test {
public:
    ~SelectionFileWindow() override
    {
        setFileDialogResponderForTesting({});
        setDialogResponderForTesting({});
    }

protected:
    SelectionFileWindow()
    {
        setDialogResponderForTesting([this](const DialogRequest &r) {
            dialogs << r.text;
            return 100;
        });
        setFileDialogResponderForTesting([this](const FileDialogRequest &r) {
            asked << r.kind;
            return answer;
        });
    }
    void openShop(TfmMain &w, bool preselect = true)
    {
        shop::ShopRecipe recipe;
        recipe.database = db.path();
        recipe.products = 400;
        recipe.preselectNewspapers = preselect;
        summary = shop::makeShop(recipe);
        shop::RegistrySpec reg;
        reg.localPath = db.path();
        reg.serverPath = db.path();
        shop::writeRegistry(reg);
        w.showMain();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        ASSERT_TRUE(dialogs.isEmpty()) << dialogs.join(u'\n').toStdString();
        ASSERT_GT(topCount(*w.tv), 4);
    }

    // The node toggled as the operator does it: selected, then Space.
    static void toggle(TfmMain &w, const QModelIndex &node)
    {
        w.tv->setCurrentIndex(node);
        QTest::keyClick(w.tv, Qt::Key_Space);
    }

    // A product's tick toggled in the grid: its row made current, then Space.
    static void toggleProduct(TfmMain &w, int row)
    {
        w.lb->setCurrentIndex(w.cds->index(row, TProductTable::CHECKED));
        QTest::keyClick(w.lb, Qt::Key_Space);
    }

    static void press(TfmMain &w, Qt::Key key) { QTest::keyClick(w.tv, key, Qt::ControlModifier); }

    TempRegistry registry;
    shop::ScratchDatabase db;
    shop::ShopSummary summary;
    QTemporaryDir files;
    QStringList dialogs;
    QList<FileDialogKind> asked;
    QString answer;
};

TEST_F(SelectionFileWindow, SavedTicksComeBackExactly)
{
    TfmMain w;
    openShop(w);
    // Ticks that one file must say all of: the preselected newspapers, a department ticked with a
    // sub-department then unticked below it, a level-3 department alone, single products ticked
    // and unticked, and "Set All" on a node.
    const QModelIndex dept = top(*w.tv, 1);
    toggle(w, dept);
    ASSERT_GT(childCount(dept), 0);
    toggle(w, child(dept, 0));
    const QModelIndex other = top(*w.tv, 3);
    ASSERT_GT(childCount(other), 0);
    ASSERT_GT(childCount(child(other, 0)), 0);
    toggle(w, child(child(other, 0), 0));
    w.tv->setCurrentIndex(top(*w.tv, 4));
    ASSERT_GT(w.cds->rowCount(), 2);
    toggleProduct(w, 0);
    toggleProduct(w, 2);
    w.tv->setCurrentIndex(dept);
    toggleProduct(w, 0);   // one of the ticked department's products unticked
    w.tv->setCurrentIndex(top(*w.tv, 2));
    w.SpeedButton1Click(w.SpeedButton1);
    const Ticks before = ticksOf(w);
    const QModelIndex selected = w.tv->currentIndex();

    answer = files.filePath(QStringLiteral("chain"));
    press(w, Qt::Key_S);
    ASSERT_EQ(asked, QList<FileDialogKind>{FileDialogKind::Save});
    const QString saved = files.filePath(QStringLiteral("chain.json"));
    ASSERT_TRUE(QFile::exists(saved)) << "no file written";
    const SavedSelection selection = readSelectionFile(saved);
    EXPECT_FALSE(selection.nodes.isEmpty());
    EXPECT_FALSE(selection.exceptNodes.isEmpty());
    EXPECT_FALSE(selection.includeProducts.isEmpty());
    EXPECT_FALSE(selection.excludeProducts.isEmpty());
    // Each node and product with its name beside its id, as the shop names it.
    QHash<QString, QString> nodeNames;
    for (const ShopNode &n : w.treeModel().nodes())
        nodeNames.insert(QStringLiteral("%1:%2").arg(n.level).arg(n.id), n.text);
    for (const NodeRef &ref : selection.nodes + selection.exceptNodes)
        EXPECT_EQ(ref.name, nodeNames.value(QStringLiteral("%1:%2").arg(ref.level).arg(ref.id)))
            << ref.text().toStdString();
    QHash<qint32, QString> productNames;
    for (const QString &section : w.store()->sectionNames())
        for (const QString &key : w.store()->keysOf(section))
            productNames.insert(productIdOfKey(key), descriptionOfKey(key));
    for (const qint32 id : selection.includeProducts + selection.excludeProducts)
        EXPECT_EQ(selection.productNames.value(id), productNames.value(id)) << id;

    // Other ticks, then the file loaded in their place.
    toggle(w, dept);
    toggle(w, top(*w.tv, 5));
    w.tv->setCurrentIndex(top(*w.tv, 2));
    w.SpeedButton1Click(w.SpeedButton2);
    w.tv->setCurrentIndex(selected);
    ASSERT_NE(ticksOf(w), before);

    answer = saved;
    press(w, Qt::Key_O);
    EXPECT_EQ(asked, (QList<FileDialogKind>{FileDialogKind::Save, FileDialogKind::Open}));
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(u'\n').toStdString();
    EXPECT_TRUE(ticksOf(w) == before);
    EXPECT_EQ(w.tv->currentIndex(), selected);
    // The grid shows the selected node's products with their loaded ticks.
    ASSERT_EQ(w.cds->rowCount(), w.store()->keysOf(sectionOf(selected)).size());
    for (int r = 0; r < w.cds->rowCount(); ++r)
        EXPECT_EQ(w.cds->checked(r), w.store()->readValue(sectionOf(selected), w.cds->fullKey(r), QString()));
}

TEST_F(SelectionFileWindow, TheWindowTicksWhatTheProgramWithoutAWindowTicks)
{
    TfmMain w;
    openShop(w);
    // A department besides the newspapers, one of its sub-departments excepted, a product of
    // another department included and one of the newspapers excluded; a node and a product this
    // shop does not have.
    QModelIndex dept;
    for (int i = 0; i < topCount(*w.tv) && !dept.isValid(); ++i)
        if (nodeId(top(*w.tv, i)) != summary.newspapersDeptId && childCount(top(*w.tv, i)) > 0)
            dept = top(*w.tv, i);
    ASSERT_TRUE(dept.isValid());
    const QString lastSection = sectionOf(top(*w.tv, topCount(*w.tv) - 1));
    const QString newsSection = sectionNameOf(1, summary.newspapersDeptId);
    ASSERT_FALSE(w.store()->keysOf(lastSection).isEmpty());
    ASSERT_FALSE(w.store()->keysOf(newsSection).isEmpty());
    const qint32 included = productIdOfKey(w.store()->keysOf(lastSection).first());
    const qint32 excluded = productIdOfKey(w.store()->keysOf(newsSection).first());

    // The department and the included product under names of another shop (found by their ids),
    // and what this shop lacks named as the file names it.
    SavedSelection selection;
    selection.nodes = {NodeRef::byName(QStringLiteral("newspapers")),
                       NodeRef::byId(1, nodeId(dept), QStringLiteral("ELSEWHERE")),
                       NodeRef::byId(2, 99998, QStringLiteral("GONE"))};
    selection.exceptNodes = {NodeRef::byId(2, nodeId(child(dept, 0)))};
    selection.includeProducts = {included, 999999};
    selection.excludeProducts = {excluded};
    selection.productNames = {{included, QStringLiteral("Another Name")}, {999999, QStringLiteral("Lost Product")}};
    answer = files.filePath(QStringLiteral("rollout.json"));
    writeSelectionFile(answer, selection);
    const QStringList renamed{
        QStringLiteral("level 1 id %1 is %2 here, ELSEWHERE in the selection").arg(nodeId(dept)).arg(text(dept)),
        QStringLiteral("product %1 is %2 here, Another Name in the selection")
            .arg(included)
            .arg(descriptionOfKey(w.store()->keysOf(lastSection).first()))};

    press(w, Qt::Key_O);
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs[0].contains(QStringLiteral("node GONE (level 2 id 99998)\r\nproduct Lost Product (999999)")))
        << dialogs[0].toStdString();
    EXPECT_TRUE(dialogs[0].contains(QStringLiteral("named otherwise in this shop than in the selection:\r\n\r\n")
                                    + renamed.join(QStringLiteral("\r\n"))))
        << dialogs[0].toStdString();

    const QList<ShopNode> windowNodes = w.treeModel().nodes();
    const VatPlan windowPlan = planVatChange(windowNodes, *w.store());

    TFDConnection conx;
    conx.setParam(QStringLiteral("Database"), db.path());
    conx.setConnected(true);
    TFDQuery q(conx);
    ShopTree tree;
    readShopTree(q, tree);
    const SelectionOnShop resolved = resolveSelection(selection, tree.nodes, tree.store);
    EXPECT_EQ(
        resolved.lacking,
        (QStringList{QStringLiteral("node GONE (level 2 id 99998)"), QStringLiteral("product Lost Product (999999)")}));
    EXPECT_EQ(resolved.renamed, renamed);
    applySelection(resolved, tree.nodes, tree.store);
    const VatPlan headlessPlan = planVatChange(tree.nodes, tree.store);

    ASSERT_EQ(windowNodes.size(), tree.nodes.size());
    for (int i = 0; i < windowNodes.size(); ++i) {
        EXPECT_EQ(windowNodes[i].level, tree.nodes[i].level) << i;
        EXPECT_EQ(windowNodes[i].id, tree.nodes[i].id) << i;
        EXPECT_EQ(windowNodes[i].ticked, tree.nodes[i].ticked) << i;
    }
    EXPECT_EQ(windowPlan.updates, headlessPlan.updates);
    const QList<VatRow> rows = windowPlan.distinctRows();
    EXPECT_TRUE(rows.contains(VatRow{VatTable::Departments, nodeId(dept)}));
    EXPECT_TRUE(rows.contains(VatRow{VatTable::Departments, summary.newspapersDeptId}));
    EXPECT_FALSE(rows.contains(VatRow{VatTable::SubDepartments, nodeId(child(dept, 0))}));
    EXPECT_TRUE(rows.contains(VatRow{VatTable::Products, included}));
    EXPECT_FALSE(rows.contains(VatRow{VatTable::Products, excluded}));
}

TEST_F(SelectionFileWindow, NothingTickedIsNotSaved)
{
    TfmMain w;
    openShop(w, false);
    answer = files.filePath(QStringLiteral("empty.json"));
    press(w, Qt::Key_S);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(dialogs, QStringList{QStringLiteral("Nothing is ticked: there is no selection to save.")});
    EXPECT_FALSE(QFile::exists(answer));
}

TEST_F(SelectionFileWindow, AFileThatCannotBeUsedChangesNoTick)
{
    TfmMain w;
    openShop(w);
    const Ticks before = ticksOf(w);
    answer = files.filePath(QStringLiteral("bad.json"));
    QFile bad(answer);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("{\"nodes\": [{\"level\": 7, \"id\": 1}]}");
    bad.close();
    press(w, Qt::Key_O);
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs[0].contains(answer + QStringLiteral(": nodes[0].level: expected a whole number from 1 to 3")))
        << dialogs[0].toStdString();
    EXPECT_TRUE(ticksOf(w) == before);

    // Cancelled: nothing happens.
    dialogs.clear();
    answer.clear();
    press(w, Qt::Key_O);
    EXPECT_TRUE(dialogs.isEmpty());
    EXPECT_TRUE(ticksOf(w) == before);
}

TEST_F(SelectionFileWindow, ARecipeForAnotherChangeTicksNothing)
{
    TfmMain w;
    openShop(w, false);
    const Ticks before = ticksOf(w);
    struct Recipe {
        const char *file;
        const char *says;   // what the warning names
    };
    const Recipe others[] = {
        {R"({"nodes": [{"name": "NEWSPAPERS"}], "target": {"vat_id": 7}})", "gives the rows VAT code 7."},
        {R"({"nodes": [{"name": "NEWSPAPERS"}], "target": {"vat_type": 3, "valid_on": "2027-01-01"}})",
         "gives the rows the VAT code of type 3 valid on 2027-01-01."},
        {R"({"nodes": [{"name": "NEWSPAPERS"}], "not_before": "2027-01-01T00:00"})",
         "may not run before 2027-01-01T00:00."},
    };
    for (const Recipe &r : others) {
        dialogs.clear();
        answer = files.filePath(QStringLiteral("recipe.json"));
        QFile file(answer);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(r.file);
        file.close();
        press(w, Qt::Key_O);
        ASSERT_EQ(dialogs.size(), 1) << r.file;
        EXPECT_TRUE(dialogs[0].startsWith(QStringLiteral("This selection file is meant for plimsoll-apply: it ")
                                          + QString::fromUtf8(r.says)))
            << dialogs[0].toStdString();
        EXPECT_TRUE(dialogs[0].endsWith(QStringLiteral("Nothing was ticked."))) << dialogs[0].toStdString();
        EXPECT_TRUE(ticksOf(w) == before) << r.file;
    }

    // The window's own target and gate, written out, are the window's: the file is ticked.
    dialogs.clear();
    QFile own(answer);
    ASSERT_TRUE(own.open(QIODevice::WriteOnly | QIODevice::Truncate));
    own.write(R"({"nodes": [{"name": "NEWSPAPERS"}], "target": {"vat_type": 2, "valid_on": "2022-12-31"},
                  "not_before": "2022-12-31 00:00"})");
    own.close();
    press(w, Qt::Key_O);
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(u'\n').toStdString();
    EXPECT_FALSE(ticksOf(w) == before);
}

}   // namespace
