#pragma once
// The main window fmMain: a banner to drag it by, the departments column (header and tree), the
// products column (header with "Set All"/"Reset All" and the grid) with a splitter between them,
// and the button bar with "Proceed" and "Close". It owns the database connection, the statement
// object and the program-wide selection store.

#include "FDConnection.h"
#include "ReviewRows.h"
#include "RunLock.h"
#include "SelectionStore.h"
#include "ShopNode.h"
#include "TickCount.h"

#include <QHash>
#include <QList>
#include <QModelIndex>
#include <QPixmap>
#include <QWidget>
#include <memory>

class QAction;
class QFrame;
class QMenu;
class QLabel;
class QPushButton;
class QSplitter;
class QTableView;
class QToolButton;
class QTreeView;
class TFindWindow;
class TKeysWindow;
class TProductTable;
class TReviewWindow;
class TSelectionFileActions;
class TSelectionView;
class TShopTreeModel;
class TWindowDrag;

class TfmMain : public QWidget {
    Q_OBJECT
public:
    explicit TfmMain(QWidget *parent = nullptr);   // FormCreate runs here
    ~TfmMain() override;                           // FormDestroy runs here

    // Puts the window on screen; the first time, FormShow runs before the window appears. False
    // (and the window stays off the screen) when the start was refused, because another Plimsoll
    // works on the database, or when the program was asked to end during the start.
    bool showMain();

    // Components, under the names the rest of the program knows them by.
    QFrame *LMDSimplePanel0 = nullptr;
    QFrame *LMDSimplePanel1 = nullptr;
    QLabel *LMDSimplePanel7 = nullptr;   // banner
    QFrame *LMDSimplePanel3 = nullptr;   // departments column
    QLabel *pn01 = nullptr;              // its header
    QTreeView *tv = nullptr;             // a view of the tree's model (treeModel()), holding no state
    QSplitter *Splitter1 = nullptr;
    QFrame *LMDSimplePanel4 = nullptr;     // products column
    QLabel *pn02 = nullptr;                // its header
    QToolButton *SpeedButton1 = nullptr;   // "Set All"
    QToolButton *SpeedButton2 = nullptr;   // "Reset All"
    QTableView *lb = nullptr;
    QFrame *LMDSimplePanel2 = nullptr;   // button bar
    QPushButton *LMDButton2 = nullptr;   // "Proceed"
    QPushButton *LMDButton1 = nullptr;   // "Close"
    // In the bar's free left part: what is ticked, counted by kind ("Nothing ticked").
    QLabel *lbTicked = nullptr;
    // At the end of the count line while something is ticked: "Review…", which opens the review.
    QLabel *lbReview = nullptr;

    // The window's commands with their keys (MainKeys.h): the keys work anywhere in the window,
    // and the context menus of the tree and the grid list them.
    QAction *actFind = nullptr;        // Find…
    QAction *actReview = nullptr;      // Review…
    QAction *actTickAll = nullptr;     // Tick all: "Set All"
    QAction *actUntickAll = nullptr;   // Untick all: "Reset All"
    QAction *actKeys = nullptr;        // the list of keys
    QAction *actOpenSelection() const;
    QAction *actSaveSelection() const;

    // The image list, 16 x 16: 0 a red triangle pointing down, 1 an empty check box, 2 a ticked one.
    QList<QPixmap> il;

    // The product table shown by lb (made with the selection view on first use).
    TProductTable *cds = nullptr;

    // The database connection and the statement object bound to it.
    TFDConnection conx;
    TFDQuery q1;

    qint32 newVID = 0;       // the VAT code Proceed assigns (found by the loader)
    bool nvOffice = false;   // NVOffice above 0: no date gate, no backup

    // The program-wide selection store (null only after FormDestroy).
    TSelectionStore *store() const { return m_store.get(); }

    bool formShowDone() const { return m_formShowDone; }

    // The find window (Ctrl+F), made on first use; null before.
    TFindWindow *findWindow() const { return m_find; }
    void openFindWindow();
    // The review (Ctrl+R): every row "Proceed" would write, made from the plan "Proceed" runs,
    // in a window of its own made on first use.
    TReviewWindow *reviewWindow() const { return m_review; }
    void openReview();
    // The list of keys (F1), made on first use.
    TKeysWindow *keysWindow() const { return m_keys; }
    void openKeys();
    // The context menu of the tree or the grid (view: tv or lb), not yet shown; it goes when it
    // closes.
    QMenu *contextMenuFor(QWidget *view);
    // The tree's model: its nodes with their ticks, over the store (made with the selection view
    // on first use).
    TShopTreeModel &treeModel();
    // The tree's nodes with their ticks, in tree order: what "Proceed" and the review plan from.
    QList<ShopNode> treeNodes();
    // The count line follows the ticks: the count as it fits before the "Review…" link, whole in
    // its tooltip.
    void showTickCount();
    void showTickCount(const TickCounts &counts);

    // Whether the start failed to load the shop (settings, connection, hierarchy, products), and
    // why; "Proceed" then explains instead of changing anything.
    bool loadFailed() const { return m_loadFailed; }
    const QString &loadError() const { return m_loadError; }
    // The start was refused (another Plimsoll works on the database): the program ends with 1.
    bool startRefused() const { return m_startRefused; }
    int exitCode() const { return m_startRefused ? 1 : 0; }

    // "Proceed" runs (from its click to its last dialog).
    bool proceedRunning() const { return m_proceedRunning; }

    // The program is asked to end (SIGTERM, SIGINT), as "Close" ends it: at once when no
    // "Proceed" runs (a message waiting for the operator is closed as by Escape); otherwise the
    // run ends first, committed or rolled back as it would, without further dialogs, and then
    // the window closes. reason is logged.
    void requestEnd(const QString &reason);
    bool endRequested() const { return m_endRequested; }

public slots:
    void FormShow();
    void tvChange(const QModelIndex &node);
    void tvClick();
    void lbCellClick(int column);
    void SpeedButton1Click(QObject *sender);
    void LMDButton2Click();
    void LMDButton1Click();

protected:
    // Refused while "Proceed" runs: the wish is kept and the window closes once the run is over.
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void FormDestroy();
    void loadShop(TSelectionView &view);
    void buildComponents();
    void buildFrame();
    void buildTreeColumn();
    void buildProductColumn();
    void buildButtonBar();
    void markFocusAndKeys();
    void wireHandlers();
    void addCommands();
    void showContextMenu(QWidget *view, const QPoint &pos);
    void placeReviewLink();
    QString productVatText(qint32 sku);   // the grid's tooltip: the product's VAT code now
    TSelectionView &selectionView();      // the tree's and the grid's selection work, made on first use

    std::unique_ptr<TSelectionStore> m_store;
    TWindowDrag *m_bannerDrag = nullptr;
    TSelectionView *m_selection = nullptr;
    TFindWindow *m_find = nullptr;
    TReviewWindow *m_review = nullptr;
    TKeysWindow *m_keys = nullptr;
    TSelectionFileActions *m_files = nullptr;
    QString m_shopName;   // read when the review is first made
    // The grid's products' VAT codes now, read for the rows on show when a tooltip first asks.
    QHash<qint32, VatCode> m_gridCodes;
    QHash<qint32, VatCodeInfo> m_vatCodeNames;
    TickCounts m_tickCounts;   // what the count line shows
    bool m_vatCodeNamesRead = false;
    bool m_formShowDone = false;
    bool m_loadFailed = false;
    QString m_loadError;
    bool m_startRefused = false;
    bool m_proceedRunning = false;
    bool m_closeWished = false;
    bool m_endRequested = false;
    TRunLock m_runLock;   // the shop's database, held for the program's life
};

// The main window while it exists (null before and after).
extern TfmMain *fmMain;
