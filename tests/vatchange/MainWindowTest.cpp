// "Proceed" in the main window on a shop made by the shop maker, with the real backup component:
// the tree's ticks and the store's products are what change, the backup file is made, the
// window closes.
#include "AdvDialogs.h"
#include "Clock.h"
#include "FDConnection.h"
#include "ShopMaker.h"
#include "TempRegistry.h"
#include "TreeNodes.h"
#include "TriggerRecord.h"
#include "VatChange.h"
#include "fmMain.h"
#include "uLog.h"
#include "uUtils.h"

#include <QDirIterator>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

struct ShopRow {
    qint32 sid;
    QString description;
    qint32 dept, sub, l3;
    qint32 vat;
};

class MainWindowVatTest : public ::testing::Test {
protected:
    MainWindowVatTest()
    {
        setExeFileNameForTesting(program.filePath(QStringLiteral("plimsoll")));
        initLog();
        shopSpec.database = db.path();
        shopSpec.products = 300;
        summary = shop::makeShop(shopSpec);
        shop::RegistrySpec reg;
        reg.localPath = db.path();
        reg.serverPath = db.path();
        shop::writeRegistry(reg);
        setClockForTesting([] { return QDateTime(QDate(2023, 1, 2), QTime(9, 30)); });
        setDialogResponderForTesting([this](const DialogRequest &r) {
            dialogs << r.text;
            return 100;
        });
    }
    ~MainWindowVatTest() override
    {
        setDialogResponderForTesting({});
        setClockForTesting({});
        finalLog();
        setExeFileNameForTesting({});
    }

    QList<ShopRow> products(TFDConnection &conx)
    {
        QList<ShopRow> rows;
        TFDQuery q(conx);
        q.setSQL(
            QStringLiteral("select SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID, VAT_ID from TBL_PRODUCTS order by SID"));
        q.Open();
        while (!q.Eof()) {
            rows.append({q.fieldAsInt(0), q.fieldAsText(1), q.fieldAsInt(2), q.fieldAsInt(3), q.fieldAsInt(4),
                         q.fieldAsInt(5)});
            q.Next();
        }
        q.Close();
        return rows;
    }

    // The window connected to the shop, its products read, the tree loaded, the target code set.
    void open(TfmMain &w)
    {
        w.conx.setParam(QStringLiteral("Database"), db.path());
        w.conx.setConnected(true);
        rows = products(w.conx);
        load(w);
        w.newVID = summary.targetVatId;
    }

    // The tree and store as the loader leaves them: departments with their sub-departments.
    void load(TfmMain &w)
    {
        TFDQuery q(w.conx);
        q.setSQL(
            QStringLiteral("select d.DEPT_ID, s.SUB_DEPT from TBL_DEPARTMENTS d left join TBL_SUB_DEPARTMENTS s "
                           "on s.DEPT_ID = d.DEPT_ID where d.DEPT_ID > 0 and d.REPORT_GROUP <> 1 order by 1, 2"));
        q.Open();
        QTreeWidgetItem *dept = nullptr;
        while (!q.Eof()) {
            if (!dept || TreeNodes::nodeId(dept) != q.fieldAsInt(0)) {
                dept = new QTreeWidgetItem(w.tv, {QStringLiteral("D%1").arg(q.fieldAsInt(0))});
                dept->setData(0, TreeNodes::kNodeIdRole, q.fieldAsInt(0));
                TreeNodes::setStateIndex(dept, TreeNodes::kUnticked);
            }
            if (q.fieldAsInt(1) > 0) {
                auto *sub = new QTreeWidgetItem(dept, {QStringLiteral("S%1").arg(q.fieldAsInt(1))});
                sub->setData(0, TreeNodes::kNodeIdRole, q.fieldAsInt(1));
                TreeNodes::setStateIndex(sub, TreeNodes::kUnticked);
            }
            q.Next();
        }
        q.Close();
        for (const ShopRow &p : rows) {
            const QString key = QString::number(p.sid) + u'_' + p.description;
            w.store()->writeValue(sectionNameOf(1, p.dept), key, QStringLiteral("N"));
            w.store()->writeValue(sectionNameOf(2, p.sub), key, QStringLiteral("N"));
        }
    }

    TempRegistry registry;
    QTemporaryDir program;
    shop::ScratchDatabase db;
    shop::ShopSpec shopSpec;
    shop::ShopSummary summary;
    QList<ShopRow> rows;
    QStringList dialogs;
};

}   // namespace

TEST_F(MainWindowVatTest, ProceedChangesTheTickedRowsBacksUpAndCloses)
{
    TfmMain w;
    open(w);
    ASSERT_FALSE(w.nvOffice);

    // Tick the first department; tick one product of another department.
    QTreeWidgetItem *first = w.tv->topLevelItem(0);
    TreeNodes::setStateIndex(first, TreeNodes::kTicked);
    const qint32 firstDept = TreeNodes::nodeId(first);
    auto other = std::find_if(rows.begin(), rows.end(), [&](const ShopRow &p) { return p.dept != firstDept; });
    ASSERT_NE(other, rows.end());
    w.store()->setKeyEverywhere(QString::number(other->sid) + u'_' + other->description, QStringLiteral("Y"));

    w.show();
    w.LMDButton2Click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(dialogs, (QStringList{vatQuestionText(), vatDoneText()}));

    TFDConnection check;
    check.setParam(QStringLiteral("Database"), db.path());
    check.setConnected(true);
    const QList<ShopRow> after = products(check);
    ASSERT_EQ(after.size(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        // The trigger was off: the department's own products keep their codes.
        const qint32 expected = rows[i].sid == other->sid ? summary.targetVatId : rows[i].vat;
        EXPECT_EQ(after[i].vat, expected) << rows[i].sid;
    }
    TFDQuery q(check);
    q.setSQL(QStringLiteral("select VAT_ID, PURCH_VAT from TBL_DEPARTMENTS where DEPT_ID = :D"));
    q.setParamInt(0, firstDept);
    q.Open();
    EXPECT_EQ(q.fieldAsInt(0), summary.targetVatId);
    EXPECT_EQ(q.fieldAsInt(1), summary.targetVatId);
    q.Close();
    q.setSQL(QStringLiteral("select RDB$TRIGGER_INACTIVE from RDB$TRIGGERS where RDB$TRIGGER_NAME = 'TAU_DEPT'"));
    q.Open();
    EXPECT_EQ(q.fieldAsInt(0), 0);
    q.Close();
    EXPECT_TRUE(triggersMarkedOff().isEmpty());

    // The backup component made its file below the database's Backups folder.
    QStringList backups;
    for (QDirIterator it(db.folder() + QStringLiteral("/Backups"), {QStringLiteral("*.fbk")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        backups << it.next();
    ASSERT_EQ(backups.size(), 1);
    EXPECT_GT(QFileInfo(backups[0]).size(), 0);
}

TEST_F(MainWindowVatTest, TriggerErrorIsReportedAndTheWindowStaysOpen)
{
    TfmMain w;
    open(w);
    TreeNodes::setStateIndex(w.tv->topLevelItem(0), TreeNodes::kTicked);
    {
        TFDConnection other;
        other.setParam(QStringLiteral("Database"), db.path());
        other.setConnected(true);
        TFDQuery q(other);
        q.setSQL(QStringLiteral("drop trigger TAU_DEPT"));
        q.ExecSQL();
        q.Close();
    }

    w.show();
    w.LMDButton2->click();   // through the button: its error goes to the default error report
    EXPECT_TRUE(w.isVisible());
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_EQ(dialogs[0], vatQuestionText());
    EXPECT_TRUE(dialogs[1].contains(QStringLiteral("TAU_DEPT"))) << dialogs[1].toStdString();
    EXPECT_FALSE(w.conx.InTransaction());
    EXPECT_TRUE(triggersMarkedOff().isEmpty());

    TFDConnection check;
    check.setParam(QStringLiteral("Database"), db.path());
    check.setConnected(true);
    const QList<ShopRow> after = products(check);
    ASSERT_EQ(after.size(), rows.size());
    for (int i = 0; i < rows.size(); ++i)
        EXPECT_EQ(after[i].vat, rows[i].vat) << rows[i].sid;
}
