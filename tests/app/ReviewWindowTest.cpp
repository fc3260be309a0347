// The review and the commands that can be found, in the main window on a shop made by the shop
// maker: Ctrl+R and the "Review…" link open the review, made from the plan "Proceed" then runs
// (its exported rows and the run's audit file are the same rows with the same values); the
// context menus of the tree and the grid with their keys; F1's list of keys; the grid's tooltip
// with the VAT code now; the mark of the preselected newspapers at their department; the review
// printed and written as PDF.
#include "ReviewWindow.h"
#include "AdvDialogs.h"
#include "Clock.h"
#include "FDConnection.h"
#include "FileDialogs.h"
#include "FocusMark.h"
#include "KeysWindow.h"
#include "LogFolder.h"
#include "ProductTable.h"
#include "ReviewModel.h"
#include "ReviewRows.h"
#include "SelectionView.h"
#include "ShopMaker.h"
#include "TempRegistry.h"
#include "TickCount.h"
#include "TreeIndex.h"
#include "TreeStateDelegate.h"
#include "VatDialogs.h"
#include "fmMain.h"
#include "uLog.h"
#include "uUtils.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

using namespace TreeIndex;

class ReviewInTheWindow : public ::testing::Test {
protected:
    ReviewInTheWindow()
    {
        setExeFileNameForTesting(program.filePath(QStringLiteral("plimsoll")));
        resetLogFolderForTesting();
        initLog();
        shop::ShopRecipe recipe;
        recipe.database = db.path();
        recipe.products = 300;
        recipe.preselectNewspapers = true;
        summary = shop::makeShop(recipe);
        shop::RegistrySpec reg;
        reg.localPath = db.path();
        reg.serverPath = db.path();
        shop::writeRegistry(reg);
        setClockForTesting([] { return QDateTime(QDate(2023, 1, 2), QTime(9, 30)); });
        setDialogResponderForTesting([this](const DialogRequest &r) {
            dialogs << r.text;
            return 100;
        });
        setFileDialogResponderForTesting([this](const FileDialogRequest &) { return answer; });
    }
    ~ReviewInTheWindow() override
    {
        setFileDialogResponderForTesting({});
        setDialogResponderForTesting({});
        setClockForTesting({});
        finalLog();
        setExeFileNameForTesting({});
        resetLogFolderForTesting();
    }

    void open(TfmMain &w)
    {
        w.showMain();
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        ASSERT_TRUE(dialogs.isEmpty()) << dialogs.join(u'\n').toStdString();
        ASSERT_GT(topCount(*w.tv), 3);
    }

    QModelIndex department(TfmMain &w, qint32 id)
    {
        for (int i = 0; i < topCount(*w.tv); ++i)
            if (nodeId(top(*w.tv, i)) == id)
                return top(*w.tv, i);
        return {};
    }

    // A department other than the newspapers with sub-departments.
    QModelIndex otherDepartment(TfmMain &w)
    {
        for (int i = 0; i < topCount(*w.tv); ++i) {
            const QModelIndex node = top(*w.tv, i);
            if (nodeId(node) != summary.newspapersDeptId && childCount(node) > 1)
                return node;
        }
        return {};
    }

    static QStringList lines(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    TempRegistry registry;
    QTemporaryDir program;
    QTemporaryDir files;
    shop::ScratchDatabase db;
    shop::ShopSummary summary;
    QStringList dialogs;
    QString answer;
};

// The audit file's columns of a review CSV line: table, key, vat_before, purch_vat_before,
// vat_after (the CSV's 1st, 2nd, 6th, 7th and 8th fields; the other fields are texts that may
// hold commas in quotes).
QString auditColumns(const QString &csvLine)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < csvLine.size(); ++i) {
        const QChar c = csvLine[i];
        if (c == u'"')
            quoted = !quoted;
        else if (c == u',' && !quoted) {
            fields << field;
            field.clear();
        } else
            field += c;
    }
    fields << field;
    return QStringList{fields.value(0), fields.value(1), fields.value(5), fields.value(6), fields.value(7)}.join(u',');
}

}   // namespace

TEST_F(ReviewInTheWindow, TheExportedReviewAndTheAuditFileOfTheRunAreTheSameRows)
{
    TfmMain w;
    open(w);
    w.nvOffice = true;   // no backup: the rows are what is tried here
    // The operator's ticks: the preselected newspapers, a department with one of its
    // sub-departments unticked again, a product ticked and one unticked in the grid.
    const QModelIndex other = otherDepartment(w);
    ASSERT_TRUE(other.isValid());
    w.tv->setCurrentIndex(other);
    QTest::keyClick(w.tv, Qt::Key_Space);
    w.tv->setCurrentIndex(child(other, 0));
    QTest::keyClick(w.tv, Qt::Key_Space);
    w.tv->setCurrentIndex(child(other, 1));
    ASSERT_GT(w.cds->rowCount(), 1);
    w.lb->setCurrentIndex(w.cds->index(0, TProductTable::CHECKED));
    QTest::keyClick(w.lb, Qt::Key_Space);
    w.tv->setCurrentIndex(child(other, 0));
    w.lb->setCurrentIndex(w.cds->index(0, TProductTable::CHECKED));
    QTest::keyClick(w.lb, Qt::Key_Space);

    QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier);
    TReviewWindow *review = w.reviewWindow();
    ASSERT_NE(review, nullptr);
    EXPECT_TRUE(review->isVisible());
    EXPECT_TRUE(review->isWindow());
    EXPECT_EQ(w.size(), QSize(758, 587));
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(u'\n').toStdString();
    const ReviewRows &rows = review->model()->review();
    ASSERT_GT(rows.changingTotal(), 10);
    EXPECT_EQ(review->counts()->text().split(u'\n').first(),
              "Plimsoll Demo Forecourt – Café & Shop (" + db.path() + ")");
    EXPECT_TRUE(review->counts()->text().contains("New VAT code: 5 "));

    answer = files.filePath(QStringLiteral("review"));
    QTest::mouseClick(review->exportButton(), Qt::LeftButton);
    const QStringList csv = lines(answer + QStringLiteral(".csv"));
    ASSERT_EQ(csv.size(), rows.rows.size() + 1);
    EXPECT_EQ(csv[0], kReviewCsvHeader);

    // The run, as the operator starts it: its audit file lists the same rows with the same values.
    review->close();
    w.LMDButton2Click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(dialogs, (QStringList{vatQuestionText(), vatDoneText()}));
    const QDir logs(program.filePath(QStringLiteral("logs")));
    const QStringList audits = logs.entryList({QStringLiteral("VatChange-*.csv")}, QDir::Files);
    ASSERT_EQ(audits.size(), 1);
    QStringList audited = lines(logs.filePath(audits[0])).filter(QRegularExpression(QStringLiteral("^TBL_")));
    QStringList reviewed;
    for (const QString &line : csv.mid(1))
        reviewed << auditColumns(line);
    audited.sort();
    reviewed.sort();
    EXPECT_EQ(audited, reviewed);
}

TEST_F(ReviewInTheWindow, TheReviewLinkEndsTheCountLineAndTheReviewFollowsTheTicks)
{
    TfmMain w;
    open(w);
    // The preselected newspapers: something is ticked, so the link is there, after the text.
    ASSERT_NE(w.lbTicked->text(), "Nothing ticked");
    EXPECT_TRUE(w.lbReview->isVisible());
    EXPECT_EQ(w.lbReview->parentWidget(), w.lbTicked);
    const int textEnd = w.lbTicked->indent() + w.lbTicked->fontMetrics().horizontalAdvance(w.lbTicked->text());
    EXPECT_GT(w.lbReview->x(), textEnd);
    EXPECT_LE(w.lbReview->geometry().right(), w.lbTicked->width());

    QTest::mouseClick(w.lbReview, Qt::LeftButton, {}, w.lbReview->rect().center());
    TReviewWindow *review = w.reviewWindow();
    ASSERT_NE(review, nullptr);
    ASSERT_TRUE(review->isVisible());
    const int before = int(review->model()->review().rows.size());
    EXPECT_FALSE(review->outOfDate());

    // A tick in the main window: the review says it is out of date until it is read again.
    const QModelIndex other = otherDepartment(w);
    w.tv->setCurrentIndex(other);
    QTest::keyClick(w.tv, Qt::Key_Space);
    EXPECT_TRUE(review->outOfDate());
    EXPECT_TRUE(review->status()->text().contains("have changed"));
    QTest::keyClick(review, Qt::Key_F5);
    EXPECT_FALSE(review->outOfDate());
    EXPECT_GT(review->model()->review().rows.size(), before);

    // The filter narrows the list; Escape closes the window.
    QTest::keyClicks(review->filter(), QStringLiteral("cafe"));
    EXPECT_LT(review->model()->shownCount(), review->model()->review().rows.size());
    EXPECT_TRUE(review->status()->text().contains(" of "));
    QTest::keyClick(review->filter(), Qt::Key_Escape);
    EXPECT_FALSE(review->isVisible());

    // Nothing ticked: no link.
    w.tv->setCurrentIndex(other);
    QTest::keyClick(w.tv, Qt::Key_Space);
    for (const QModelIndex &node : allNodes(*w.tv))
        if (stateIndex(node) == kTicked) {
            w.tv->setCurrentIndex(node);
            QTest::keyClick(w.tv, Qt::Key_Space);
        }
    ASSERT_EQ(w.lbTicked->text(), "Nothing ticked");
    EXPECT_FALSE(w.lbReview->isVisible());
}

TEST_F(ReviewInTheWindow, TheMenusOfTheTreeAndTheGridShowEveryCommandWithItsKeys)
{
    TfmMain w;
    open(w);
    const QStringList expected{"Find…\tCtrl+F",           "Review…\tCtrl+R",  "Open selection…\tCtrl+O",
                               "Save selection…\tCtrl+S", "Tick all\tCtrl+T", "Untick all\tCtrl+U",
                               "List of keys\tF1"};
    for (QWidget *view : {static_cast<QWidget *>(w.tv), static_cast<QWidget *>(w.lb)}) {
        QMenu *menu = w.contextMenuFor(view);
        QStringList shown;
        for (QAction *a : menu->actions()) {
            if (a->isSeparator())
                continue;
            ASSERT_TRUE(a->shortcut().isEmpty() || a->isShortcutVisibleInContextMenu()) << a->text().toStdString();
            shown << (a->shortcut().isEmpty() ? a->text() : a->text() + u'\t' + a->shortcut().toString());
        }
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_EQ(shown.first(),
                  view == w.tv ? "Tick or untick this department\tSpace" : "Tick or untick this product\tSpace");
        EXPECT_EQ(shown.mid(1), expected);
        delete menu;
    }

    // A right click on a node: it becomes the current one, and "Tick all" there ticks its products.
    const QModelIndex other = otherDepartment(w);
    w.tv->scrollTo(other);
    emit w.tv->customContextMenuRequested(w.tv->visualRect(other).center());
    auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(w.tv->currentIndex(), other);
    for (QAction *a : popup->actions())
        if (a == w.actTickAll)
            a->trigger();
    popup->close();
    ASSERT_GT(w.cds->rowCount(), 0);
    for (int r = 0; r < w.cds->rowCount(); ++r)
        EXPECT_EQ(w.cds->checked(r), "Y");
    EXPECT_EQ(stateIndex(other), kUnticked);   // the products only, as "Set All"

    // Shift+F10 opens the same menu at the current node, which stays the current one.
    w.tv->setFocus();
    QTest::keyClick(w.tv, Qt::Key_F10, Qt::ShiftModifier);
    popup = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->actions().contains(w.actReview));
    EXPECT_EQ(w.tv->currentIndex(), other);
    popup->close();

    // The keys work anywhere in the window.
    QTest::keyClick(w.tv, Qt::Key_U, Qt::ControlModifier);
    for (int r = 0; r < w.cds->rowCount(); ++r)
        EXPECT_EQ(w.cds->checked(r), "N");
    QTest::keyClick(w.lb, Qt::Key_T, Qt::ControlModifier);
    for (int r = 0; r < w.cds->rowCount(); ++r)
        EXPECT_EQ(w.cds->checked(r), "Y");

    // F1: every key of the window's commands is in the list, with what it does.
    QTest::keyClick(&w, Qt::Key_F1);
    TKeysWindow *keys = w.keysWindow();
    ASSERT_NE(keys, nullptr);
    EXPECT_TRUE(keys->isVisible());
    QStringList listed;
    for (int i = 0; i < keys->list()->topLevelItemCount(); ++i)
        listed << keys->list()->topLevelItem(i)->text(0);
    for (QAction *a : w.actions()) {
        if (!a->shortcut().isEmpty()) {
            EXPECT_TRUE(listed.contains(a->shortcut().toString(QKeySequence::NativeText))) << a->text().toStdString();
        }
    }
    EXPECT_TRUE(listed.contains("Space"));
    QTest::keyClick(keys, Qt::Key_Escape);
    EXPECT_FALSE(keys->isVisible());
}

TEST_F(ReviewInTheWindow, TheGridsTooltipTellsTheProductApartAndTheNewspapersAreMarkedAbove)
{
    TfmMain w;
    open(w);
    // The preselected newspapers are a sub-department of the newspapers department, which is
    // collapsed and not ticked itself: its mark shows that something below it is ticked.
    const QModelIndex news = department(w, summary.newspapersDeptId);
    ASSERT_TRUE(news.isValid());
    EXPECT_FALSE(w.tv->isExpanded(news));
    EXPECT_EQ(stateIndex(news), kUnticked);
    auto *delegate = static_cast<TTreeStateDelegate *>(w.tv->itemDelegate());
    const QModelIndex newsIndex = news;
    EXPECT_TRUE(delegate->lookOf(newsIndex).below);
    for (int i = 0; i < topCount(*w.tv); ++i) {
        if (top(*w.tv, i) != news) {
            EXPECT_FALSE(delegate->lookOf(w.tv->model()->index(i, 0)).below) << i;
        }
    }

    // The tooltip of each row: its whole description, its SKU and its VAT code as the database
    // holds it now.
    w.tv->setCurrentIndex(news);
    ASSERT_GT(w.cds->rowCount(), 0);
    TFDConnection check;
    check.setParam(QStringLiteral("Database"), db.path());
    check.setConnected(true);
    const QHash<qint32, VatCodeInfo> codes = readVatCodeTable(check);
    TFDQuery q(check);
    q.setSQL(QStringLiteral("select DESCRIPTION, VAT_ID from TBL_PRODUCTS where SID = :SID"));
    for (int r = 0; r < w.cds->rowCount(); ++r) {
        q.Close();
        q.setParamInt(0, w.cds->sku(r));
        q.Open();
        ASSERT_FALSE(q.Eof());
        const VatCode now = q.fieldIsNull(1) ? VatCode{} : VatCode::of(q.fieldAsInt(1));
        const QString expected = QStringLiteral("%1\nSKU %2\nVAT code now: %3")
                                     .arg(q.fieldAsText(0))
                                     .arg(w.cds->sku(r))
                                     .arg(describeVatCode(codes, now));
        EXPECT_EQ(w.cds->index(r, TProductTable::PRODUCT).data(Qt::ToolTipRole).toString(), expected);
        EXPECT_TRUE(expected.contains(u'%') || now.isNull) << expected.toStdString();   // the rate is there
    }
    q.Close();

    // The keyboard's place is drawn: the tree's ring while it has the focus.
    w.tv->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    auto *mark = w.tv->findChild<TFocusMark *>();
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(mark->showing());
    for (QWidget *control :
         {static_cast<QWidget *>(w.lb), static_cast<QWidget *>(w.SpeedButton1), static_cast<QWidget *>(w.SpeedButton2)})
        EXPECT_NE(control->findChild<TFocusMark *>(), nullptr) << control->objectName().toStdString();
}

TEST_F(ReviewInTheWindow, TheReviewPrintsAndSavesAsPdf)
{
    TfmMain w;
    open(w);
    w.openReview();
    TReviewWindow *review = w.reviewWindow();
    ASSERT_NE(review, nullptr);

    answer = files.filePath(QStringLiteral("review"));
    QTest::mouseClick(review->pdfButton(), Qt::LeftButton);
    QFile pdf(answer + QStringLiteral(".pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5).startsWith("%PDF-"));
    EXPECT_GT(pdf.size(), 2000);

    // The print preview, closed again once it has laid its pages out.
    int pages = 0;
    QString title;
    QTimer::singleShot(0, [&] {
        auto *preview = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
        if (!preview)
            return;
        title = preview->windowTitle();
        if (auto *widget = preview->findChild<QPrintPreviewWidget *>())
            pages = widget->pageCount();
        preview->reject();
    });
    QTimer::singleShot(10000, [] {
        if (QWidget *stuck = QApplication::activeModalWidget())
            stuck->close();
    });
    QTest::mouseClick(review->printButton(), Qt::LeftButton);
    EXPECT_EQ(title, "Print the review");
    EXPECT_GE(pages, 1);
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(u'\n').toStdString();
}
