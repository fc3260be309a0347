#include "fmMain.h"

#include "AdvDialogs.h"
#include "Application.h"
#include "EventPump.h"
#include "FindWindow.h"
#include "FocusMark.h"
#include "Glyphs.h"
#include "HierarchyLoader.h"
#include "KeysWindow.h"
#include "MainKeys.h"
#include "MessageForm.h"
#include "OpenFailure.h"
#include "ProductGrid.h"
#include "ProductTable.h"
#include "ProgressForm.h"
#include "ReviewWindow.h"
#include "RunExclusion.h"
#include "SelectionFileActions.h"
#include "SelectionView.h"
#include "ShopDatabase.h"
#include "ShopTreeModel.h"
#include "TriggerRecord.h"
#include "VatChange.h"
#include "VatPlan.h"
#include "VatRowReader.h"
#include "VaultlineVatBackup.h"
#include "WindowDrag.h"
#include "fm_splash.h"
#include "uLog.h"
#include "uNV32Reg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>

TfmMain *fmMain = nullptr;

namespace {

// The window's own colours; the visual style paints everything else.
const char *const kMainStyle =
    "QFrame#LMDSimplePanel0, QFrame#LMDSimplePanel1, QFrame#LMDSimplePanel4 { background-color: white; }"
    "QLabel#LMDSimplePanel7, QLabel#pn01, QLabel#pn02, QFrame#LMDSimplePanel2"
    " { background-color: rgb(0, 64, 128); color: white; }"
    "QLabel#lbTicked, QLabel#lbReview { background-color: transparent; color: white; }"
    "QSplitter#Splitter1::handle { background-color: white; }";

QFrame *makePanel(QWidget *parent, const char *name)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setFrameShape(QFrame::NoFrame);
    panel->setAutoFillBackground(true);
    return panel;
}

// A panel with a caption in the banner's colour and font (Segoe UI 19 px, white).
QLabel *makeCaptionPanel(QWidget *parent, const char *name, const QString &caption, Qt::Alignment align)
{
    auto *panel = new QLabel(caption, parent);
    panel->setObjectName(QLatin1String(name));
    panel->setFrameShape(QFrame::NoFrame);
    panel->setTextFormat(Qt::PlainText);
    panel->setAlignment(align | Qt::AlignVCenter);
    panel->setFont(designFont(19));
    panel->setFixedHeight(40);
    panel->setAutoFillBackground(true);
    return panel;
}

QVBoxLayout *column(QWidget *w, int left, int top, int right, int bottom)
{
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    return layout;
}

QToolButton *makeSpeedButton(QWidget *parent, const char *name, const QString &hint, bool ticked)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoRaise(true);
    b->setFixedSize(32, 32);
    b->setIconSize(QSize(20, 20));
    b->setIcon(QIcon(checkBoxPicture(20, ticked)));
    b->setToolTip(hint);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QPushButton *makePushButton(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setFixedSize(100, 45);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The text of an error that ended the load, for "Proceed" to tell later.
QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PlimsollError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// The dialogs of "Proceed", silent once the program has been asked to end: the run then ends
// without a further word to the operator (what the dialogs would say is in the log).
class TWindowVatOperator : public TVatDialogs {
public:
    explicit TWindowVatOperator(const TfmMain &window) : m_window(window) {}

    bool endRequested() const override { return m_window.endRequested(); }
    void refuseNoTarget() override
    {
        if (!endRequested())
            TVatDialogs::refuseNoTarget();
    }
    void refuseTooEarly() override
    {
        if (!endRequested())
            TVatDialogs::refuseTooEarly();
    }
    bool confirm() override { return !endRequested() && TVatDialogs::confirm(); }
    void backupFailed(const QString &reason) override
    {
        if (!endRequested())
            TVatDialogs::backupFailed(reason);
    }
    void notMade(VatEnd end, const QString &message) override
    {
        if (!endRequested())
            TVatDialogs::notMade(end, message);
    }
    void triggerLeftOff(const QString &database, const QString &error) override
    {
        if (!endRequested())
            TVatDialogs::triggerLeftOff(database, error);
    }
    void checkFailed(const QStringList &mismatches, qint32 target, const QString &auditFile) override
    {
        if (!endRequested())
            TVatDialogs::checkFailed(mismatches, target, auditFile);
    }
    void done() override
    {
        if (!endRequested())
            TVatDialogs::done();
    }
    void notice(const QString &text) override
    {
        if (!endRequested())
            TVatDialogs::notice(text);
    }

private:
    const TfmMain &m_window;
};

}   // namespace

TfmMain::TfmMain(QWidget *parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), q1(conx)
{
    setObjectName(QStringLiteral("fmMain"));
    setWindowTitle(QStringLiteral("Tamarisk"));
    setFont(designFont(13));
    setFixedSize(758, 587);
    setStyleSheet(QLatin1String(kMainStyle));
    il = makeImageList();
    buildComponents();
    wireHandlers();
    fmMain = this;
    TApplication::runHandler([this] { FormCreate(); });
}

TfmMain::~TfmMain()
{
    TApplication::runHandler([this] { FormDestroy(); });
    if (fmMain == this)
        fmMain = nullptr;
}

void TfmMain::buildComponents()
{
    buildFrame();
    buildTreeColumn();
    buildProductColumn();
    buildButtonBar();
    markFocusAndKeys();
}

// The panels, the banner and the splitter between the two columns.
void TfmMain::buildFrame()
{
    auto *formLayout = column(this, 0, 0, 0, 0);
    LMDSimplePanel0 = makePanel(this, "LMDSimplePanel0");
    formLayout->addWidget(LMDSimplePanel0);

    // LMDSimplePanel1 (margins 2, 2, 2, 0) above LMDSimplePanel2 (margins 2, 0, 2, 2).
    auto *panel0Layout = column(LMDSimplePanel0, 2, 2, 2, 2);
    LMDSimplePanel1 = makePanel(LMDSimplePanel0, "LMDSimplePanel1");
    LMDSimplePanel2 = makePanel(LMDSimplePanel0, "LMDSimplePanel2");
    LMDSimplePanel2->setFixedHeight(61);
    panel0Layout->addWidget(LMDSimplePanel1, 1);
    panel0Layout->addWidget(LMDSimplePanel2);

    auto *panel1Layout = column(LMDSimplePanel1, 0, 0, 0, 0);
    LMDSimplePanel7 =
        makeCaptionPanel(LMDSimplePanel1, "LMDSimplePanel7", QStringLiteral("Plimsoll"), Qt::AlignHCenter);
    panel1Layout->addWidget(LMDSimplePanel7);
    panel1Layout->addSpacing(2);   // both columns keep 2 pixels from the banner

    Splitter1 = new QSplitter(Qt::Horizontal, LMDSimplePanel1);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(3);
    Splitter1->setChildrenCollapsible(false);
    panel1Layout->addWidget(Splitter1, 1);
}

// The departments' column: its caption and the tree.
void TfmMain::buildTreeColumn()
{
    LMDSimplePanel3 = makePanel(Splitter1, "LMDSimplePanel3");
    auto *panel3Layout = column(LMDSimplePanel3, 0, 0, 0, 0);
    pn01 = makeCaptionPanel(LMDSimplePanel3, "pn01", QStringLiteral("   Departments"), Qt::AlignLeft);
    tv = new QTreeView(LMDSimplePanel3);
    tv->setObjectName(QStringLiteral("tv"));
    tv->setHeaderHidden(true);
    tv->setIndentation(23);
    tv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tv->setSelectionMode(QAbstractItemView::SingleSelection);
    tv->setIconSize(QSize(16, 16));
    {
        // The selected node stays marked when the tree loses the focus.
        QPalette pal = tv->palette();
        pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
        pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     pal.color(QPalette::Active, QPalette::HighlightedText));
        tv->setPalette(pal);
    }
    panel3Layout->addWidget(pn01);
    panel3Layout->addWidget(tv, 1);
}

// The products' column: its caption with "Set All" and "Reset All", and the grid; then the two
// columns' share of the splitter.
void TfmMain::buildProductColumn()
{
    LMDSimplePanel4 = makePanel(Splitter1, "LMDSimplePanel4");
    auto *panel4Layout = column(LMDSimplePanel4, 0, 0, 0, 0);
    pn02 = makeCaptionPanel(LMDSimplePanel4, "pn02", QStringLiteral("   Products"), Qt::AlignLeft);
    auto *pn02Layout = new QHBoxLayout(pn02);
    pn02Layout->setContentsMargins(0, 4, 4, 4);
    pn02Layout->setSpacing(4);
    pn02Layout->addStretch(1);
    SpeedButton1 = makeSpeedButton(pn02, "SpeedButton1", QStringLiteral("Set All"), true);
    SpeedButton2 = makeSpeedButton(pn02, "SpeedButton2", QStringLiteral("Reset All"), false);
    pn02Layout->addWidget(SpeedButton1);
    pn02Layout->addWidget(SpeedButton2);
    lb = new QTableView(LMDSimplePanel4);
    lb->setObjectName(QStringLiteral("lb"));
    panel4Layout->addWidget(pn02);
    panel4Layout->addWidget(lb, 1);

    Splitter1->addWidget(LMDSimplePanel3);
    Splitter1->addWidget(LMDSimplePanel4);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    const int inner = width() - 4;   // LMDSimplePanel1's width
    Splitter1->setSizes({320, inner - 320 - Splitter1->handleWidth()});
}

// The bar below the columns: the count line with its "Review…" link, "Proceed" and "Close"; and
// the banner that moves the window.
void TfmMain::buildButtonBar()
{
    // "Proceed" left of "Close" at the right of the bar: margins 3, 8, 2, 8 and 3, 8, 8, 8.
    auto *barLayout = new QHBoxLayout(LMDSimplePanel2);
    barLayout->setContentsMargins(0, 8, 8, 8);
    barLayout->setSpacing(2 + 3);
    // The count line takes the free part left of the buttons; whatever its text, it never asks
    // for more room, so the buttons keep their places.
    lbTicked = new QLabel(QStringLiteral("Nothing ticked"), LMDSimplePanel2);
    lbTicked->setObjectName(QStringLiteral("lbTicked"));
    lbTicked->setTextFormat(Qt::PlainText);
    lbTicked->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbTicked->setIndent(12);
    lbTicked->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    barLayout->addWidget(lbTicked, 1);
    // "Review…" follows the count's text inside the count line's own room.
    lbReview = new QLabel(lbTicked);
    lbReview->setObjectName(QStringLiteral("lbReview"));
    lbReview->setTextFormat(Qt::RichText);
    lbReview->setText(QStringLiteral("<a href=\"review\" style=\"color: white;\">Review…</a>"));
    lbReview->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    lbReview->setToolTip(QStringLiteral("Every row Proceed would change, before it changes (%1)")
                             .arg(MainKeys::text(MainKeys::review())));
    lbReview->setCursor(Qt::PointingHandCursor);
    lbReview->adjustSize();
    lbReview->hide();
    lbTicked->installEventFilter(this);
    lbReview->installEventFilter(this);
    LMDButton2 = makePushButton(LMDSimplePanel2, "LMDButton2", QStringLiteral("Proceed"));
    LMDButton1 = makePushButton(LMDSimplePanel2, "LMDButton1", QStringLiteral("Close"));
    barLayout->addWidget(LMDButton2);
    barLayout->addWidget(LMDButton1);

    // LMDSimplePanel7MouseDown: any mouse button on the banner moves the window.
    m_bannerDrag = new TWindowDrag(this, Qt::AllButtons);
    m_bannerDrag->attach(LMDSimplePanel7);
}

// The keyboard's place and the words a screen reader says.
void TfmMain::markFocusAndKeys()
{
    // The keyboard's place, seen on every control that takes it: the tree and the grid paint
    // their current row alike with and without the focus, the flat buttons show none.
    for (QWidget *w : std::initializer_list<QWidget *>{tv, lb, SpeedButton1, SpeedButton2, lbReview})
        TFocusMark::attach(w);
    SpeedButton1->setAccessibleName(QStringLiteral("Set All"));
    SpeedButton1->setAccessibleDescription(
        QStringLiteral("Tick every product in the list (%1)").arg(MainKeys::text(MainKeys::tickAll())));
    SpeedButton2->setAccessibleName(QStringLiteral("Reset All"));
    SpeedButton2->setAccessibleDescription(
        QStringLiteral("Untick every product in the list (%1)").arg(MainKeys::text(MainKeys::untickAll())));
    tv->setContextMenuPolicy(Qt::CustomContextMenu);
    lb->setContextMenuPolicy(Qt::CustomContextMenu);
}

void TfmMain::wireHandlers()
{
    connect(lb, &QTableView::clicked, this,
            [this](const QModelIndex &index) { TApplication::runHandler([&] { lbCellClick(index.column()); }); });
    connect(SpeedButton1, &QToolButton::clicked, this,
            [this] { TApplication::runHandler([this] { SpeedButton1Click(SpeedButton1); }); });
    connect(SpeedButton2, &QToolButton::clicked, this,
            [this] { TApplication::runHandler([this] { SpeedButton1Click(SpeedButton2); }); });
    connect(LMDButton2, &QPushButton::clicked, this,
            [this] { TApplication::runHandler([this] { LMDButton2Click(); }); });
    connect(LMDButton1, &QPushButton::clicked, this,
            [this] { TApplication::runHandler([this] { LMDButton1Click(); }); });
    addCommands();
    connect(tv, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) { showContextMenu(tv, pos); });
    connect(lb, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) { showContextMenu(lb, pos); });
    connect(lbReview, &QLabel::linkActivated, this, [this] { TApplication::runHandler([this] { openReview(); }); });
}

void TfmMain::addCommands()
{
    const auto command = [this](const char *name, const QString &text, const QKeySequence &keys, auto handler) {
        auto *action = new QAction(text, this);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        action->setShortcutVisibleInContextMenu(true);
        connect(action, &QAction::triggered, this, [handler] { TApplication::runHandler(handler); });
        addAction(action);
        return action;
    };
    actFind = command("actFind", QStringLiteral("Find…"), MainKeys::find(), [this] { openFindWindow(); });
    actReview = command("actReview", QStringLiteral("Review…"), MainKeys::review(), [this] { openReview(); });
    actTickAll = command("actTickAll", QStringLiteral("Tick all"), MainKeys::tickAll(),
                         [this] { SpeedButton1Click(SpeedButton1); });
    actUntickAll = command("actUntickAll", QStringLiteral("Untick all"), MainKeys::untickAll(),
                           [this] { SpeedButton1Click(SpeedButton2); });
    actKeys = command("actKeys", QStringLiteral("List of keys"), MainKeys::keys(), [this] { openKeys(); });
    // Shift+F10 opens the menu of the tree or the grid, whichever has the keyboard, at its current
    // node or row (the Menu key does so by itself).
    command("actMenu", QStringLiteral("Menu"), MainKeys::menu(), [this] {
        QAbstractItemView *view = lb->hasFocus() ? static_cast<QAbstractItemView *>(lb)
            : tv->hasFocus()                     ? static_cast<QAbstractItemView *>(tv)
                                                 : nullptr;
        if (view)
            showContextMenu(view, view->visualRect(view->currentIndex()).center());
    });
    actTickAll->setStatusTip(QStringLiteral("Tick every product in the list (\"Set All\")"));
    actUntickAll->setStatusTip(QStringLiteral("Untick every product in the list (\"Reset All\")"));
    // Ctrl+S and Ctrl+O: the ticks saved to and loaded from a selection file.
    m_files = new TSelectionFileActions(
        this, [this]() -> TSelectionView & { return selectionView(); }, [this] { return store(); });
}

QAction *TfmMain::actOpenSelection() const
{
    return m_files->openAction();
}

QAction *TfmMain::actSaveSelection() const
{
    return m_files->saveAction();
}

QMenu *TfmMain::contextMenuFor(QWidget *view)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Space is the views' own key: named in the menu, not taken from them.
    const QString space = MainKeys::text(MainKeys::tick());
    if (view == tv) {
        QAction *tick = menu->addAction(QStringLiteral("Tick or untick this department\t") + space, this, [this] {
            TApplication::runHandler([this] { selectionView().ToggleSelectedNode(); });
        });
        tick->setObjectName(QStringLiteral("actTickNode"));
        tick->setEnabled(tv->currentIndex().isValid());
    } else {
        QAction *tick = menu->addAction(QStringLiteral("Tick or untick this product\t") + space, this, [this] {
            TApplication::runHandler([this] { lbCellClick(TProductTable::CHECKED); });
        });
        tick->setObjectName(QStringLiteral("actTickProduct"));
        tick->setEnabled(lb->currentIndex().isValid());
    }
    menu->addSeparator();
    menu->addAction(actFind);
    menu->addAction(actReview);
    menu->addSeparator();
    menu->addAction(actOpenSelection());
    menu->addAction(actSaveSelection());
    menu->addSeparator();
    menu->addAction(actTickAll);
    menu->addAction(actUntickAll);
    menu->addSeparator();
    menu->addAction(actKeys);
    return menu;
}

void TfmMain::showContextMenu(QWidget *view, const QPoint &pos)
{
    // The node or row under the mouse becomes the current one first, as a click would make it.
    if (view == tv) {
        if (const QModelIndex node = tv->indexAt(pos); node.isValid() && node != tv->currentIndex())
            tv->setCurrentIndex(node);
    } else if (const QModelIndex index = lb->indexAt(pos); index.isValid()) {
        lb->setCurrentIndex(index);
    }
    QMenu *menu = contextMenuFor(view);
    menu->popup(static_cast<QAbstractScrollArea *>(view)->viewport()->mapToGlobal(pos));
}

bool TfmMain::showMain()
{
    if (!m_formShowDone) {
        m_formShowDone = true;
        TApplication::runHandler([this] { FormShow(); });
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            move(screen->geometry().center() - rect().center());
    }
    if (m_startRefused || m_endRequested)
        return false;
    show();
    return true;
}

void TfmMain::FormCreate()
{
    m_store = std::make_unique<TSelectionStore>();
    nvOffice = siteNvOffice();
}

void TfmMain::FormDestroy()
{
    m_store.reset();
}

void TfmMain::LMDButton1Click()
{
    close();
}

void TfmMain::closeEvent(QCloseEvent *event)
{
    if (m_proceedRunning) {
        m_closeWished = true;
        writeLog(QStringLiteral("Close asked while the VAT change runs: the window closes once it has ended"));
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TfmMain::requestEnd(const QString &reason)
{
    writeLog(reason
             + (m_proceedRunning ? QStringLiteral(": the program ends once the VAT change under way has ended")
                                 : QStringLiteral(": the program ends")));
    m_endRequested = true;
    // A message waiting for the operator ends as by Escape.
    if (auto *message = qobject_cast<TMessageForm *>(QApplication::activeModalWidget()))
        message->done(2);
    // A run under way ends first (LMDButton2Click closes the window then); a window not on the
    // screen yet stays off it (showMain).
    if (!m_proceedRunning && isVisible())
        close();
}

// The handlers below belong to the loader, the selection and the VAT change.

TSelectionView &TfmMain::selectionView()
{
    if (!m_selection) {
        cds = new TProductTable(this);
        // pn02 reads "&" as the mark of an accelerator, as the caption expects.
        pn02->setBuddy(tv);
        m_selection = new TSelectionView(
            tv, lb, cds, *store(), [this](const QString &caption) { pn02->setText(caption); }, this);
        // The tree's selected node changed: the product list follows.
        connect(m_selection, &TSelectionView::currentNodeChanged, this,
                [this](const QModelIndex &current) { TApplication::runHandler([&] { tvChange(current); }); });
        // A click in the tree: the selection view has seen where it landed.
        connect(m_selection, &TSelectionView::treeClicked, this,
                [this] { TApplication::runHandler([this] { tvClick(); }); });
        connect(m_selection, &TSelectionView::ticksChanged, this, [this] { showTickCount(); });
        connect(m_selection, &TSelectionView::ticksChanged, this, [this] {
            if (m_review)
                m_review->setOutOfDate(true);
        });
        cds->setVatCodeText([this](qint32 sku) { return productVatText(sku); });
        // Read again for the next node's rows.
        connect(cds, &QAbstractItemModel::modelReset, this, [this] { m_gridCodes.clear(); });
    }
    return *m_selection;
}

QString TfmMain::productVatText(qint32 sku)
{
    // Only while the shop is loaded and its connection is the window's own.
    if (m_loadFailed || m_proceedRunning || !conx.connected())
        return {};
    try {
        if (!m_vatCodeNamesRead) {
            m_vatCodeNames = readVatCodeTable(conx);
            m_vatCodeNamesRead = true;
        }
        if (!m_gridCodes.contains(sku)) {
            // Every row on show at once: the next tooltips cost nothing.
            QList<qint32> ids;
            QSet<qint32> wanted;
            for (int row = 0; row < cds->rowCount(); ++row)
                if (!wanted.contains(cds->sku(row))) {
                    wanted.insert(cds->sku(row));
                    ids.append(cds->sku(row));
                }
            if (!wanted.contains(sku)) {
                wanted.insert(sku);
                ids.append(sku);
            }
            TFDQuery q(conx);
            const QHash<qint32, VatCodes> codes = readVatCodes(q, VatTable::Products, ids, wanted);
            for (const qint32 id : std::as_const(ids))
                m_gridCodes.insert(id, codes.contains(id) ? codes.value(id).vat : VatCode{});
        }
        return describeVatCode(m_vatCodeNames, m_gridCodes.value(sku));
    } catch (const PlimsollError &e) {
        writeLog(QStringLiteral("The VAT code of product %1 could not be read: %2").arg(sku).arg(e.message()));
        return {};
    }
}

void TfmMain::showTickCount()
{
    showTickCount(selectionView().tickCounts());
}

void TfmMain::showTickCount(const TickCounts &counts)
{
    m_tickCounts = counts;
    const QString whole = tickCountText(counts);
    lbTicked->setToolTip(counts.nothing() ? QString() : whole);
    lbTicked->setAccessibleName(whole);
    lbReview->setVisible(!counts.nothing());
    placeReviewLink();
}

void TfmMain::placeReviewLink()
{
    // The count as it fits before the link: whole, in short words, or cut at its start (the
    // products ticked stay in view); the tooltip has it whole.
    const int gap = 12;
    const QFontMetrics metrics = lbTicked->fontMetrics();
    const int room = lbTicked->width() - lbTicked->indent() - (m_tickCounts.nothing() ? 0 : gap + lbReview->width());
    QString text = tickCountText(m_tickCounts);
    if (metrics.horizontalAdvance(text) >= room)
        text = tickCountShortText(m_tickCounts);
    if (metrics.horizontalAdvance(text) >= room)
        text = metrics.elidedText(text, Qt::ElideLeft, std::max(0, room - 1));
    lbTicked->setText(text);
    // Right after the count's text, and never beyond the count line's own room.
    const int textEnd = lbTicked->indent() + metrics.horizontalAdvance(text);
    const int x = std::max(0, std::min(textEnd + gap, lbTicked->width() - lbReview->width()));
    lbReview->move(x, (lbTicked->height() - lbReview->height()) / 2);
}

bool TfmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lbTicked && event->type() == QEvent::Resize)
        placeReviewLink();
    // Shift+Tab leaves the link for the control before it: the label would keep it on its one
    // link.
    if (watched == lbReview && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Backtab) {
        focusNextPrevChild(false);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TfmMain::openFindWindow()
{
    if (!m_find)
        m_find = new TFindWindow(selectionView(), this);
    m_find->open();
}

TShopTreeModel &TfmMain::treeModel()
{
    return selectionView().treeModel();
}

QList<ShopNode> TfmMain::treeNodes()
{
    return treeModel().nodes();
}

void TfmMain::openReview()
{
    if (m_proceedRunning)
        return;
    if (m_loadFailed) {
        ShowError(vatNotLoadedText(m_loadError));
        return;
    }
    if (newVID == 0) {
        ShowError(vatNoTargetText());
        return;
    }
    // The very plan "Proceed" runs (LMDButton2Click hands the same nodes, store and code to the
    // run, which plans with the same function).
    const VatWork work = vatWorkOfTicks(treeNodes(), *store(), newVID);
    ReviewRows review = readReviewRows(conx, work);
    if (m_shopName.isEmpty())
        m_shopName = readShopName(conx);
    const QString database = conx.param(QStringLiteral("Database"));
    if (!m_review) {
        m_review = new TReviewWindow(this);
        m_review->setRefresh([this] { TApplication::runHandler([this] { openReview(); }); });
    }
    m_review->setReview(std::move(review), m_shopName.isEmpty() ? QFileInfo(database).completeBaseName() : m_shopName,
                        database);
    m_review->open();
}

void TfmMain::openKeys()
{
    if (!m_keys)
        m_keys = new TKeysWindow(this);
    m_keys->open();
}

void TfmMain::FormShow()
{
    TSelectionView &view = selectionView();
    ProductGrid::setActiveRowColour(lb);
    m_loadFailed = false;
    m_loadError.clear();
    try {
        loadShop(view);
    } catch (const EPlimsollBusy &e) {
        // Nothing has been touched: the operator learns where the other Plimsoll runs, and this
        // one ends.
        m_startRefused = true;
        m_loadFailed = true;
        m_loadError = e.message();
        writeLog(QStringLiteral("Start refused: ") + e.message());
        try {
            conx.Close();
        } catch (const PlimsollError &) {
        }
        ShowError(e.message());
    } catch (...) {
        m_loadFailed = true;
        m_loadError = errorText(std::current_exception());
        writeLog(QStringLiteral("The shop could not be loaded: ") + m_loadError);
        throw;
    }
}

void TfmMain::loadShop(TSelectionView &view)
{
    // Which database, and this program's alone, before anything touches it (the trigger
    // recovery included). A fault of the settings is reported once the recovery has run.
    QString database;
    std::exception_ptr settingsError;
    try {
        database = configuredDatabasePath();
        m_runLock = claimDatabase(database);
    } catch (const EPlimsollBusy &) {
        throw;
    } catch (const PlimsollError &) {
        settingsError = std::current_exception();
    }
    recoverTriggers();   // a VAT change cut short may have left the trigger TAU_DEPT off
    if (settingsError)
        std::rethrow_exception(settingsError);

    auto splash = std::make_unique<TfmSplash>();
    splash->show();
    TEventPump pump;
    pump.runNow();
    // Also when a step fails: the splash goes and the application comes to the front; the
    // window then shows whatever was loaded.
    const auto closeSplash = qScopeGuard([&] {
        splash.reset();
        // The window goes on the screen only after this handler (and after the error report,
        // if any): it is brought to the front once it is there; on a window not yet shown,
        // raise and activate do nothing.
        winId();
        connect(
            windowHandle(), &QWindow::visibleChanged, this,
            [this](bool visible) {
                if (visible) {
                    raise();
                    activateWindow();
                }
            },
            Qt::SingleShotConnection);
    });
    THierarchyLoader loader(conx, q1, view.treeModel(), pump);
    try {
        loader.connectTo(database);
    } catch (const EDatabaseError &e) {
        throw EDatabaseError(databaseOpenFailureText(database, e), e.errorCode(), e.sqlState());
    }
    // Another Plimsoll elsewhere, through the database's server.
    ensureNoOtherPlimsoll(conx, database);
    loader.load(view, newVID);
    showTickCount();
    // The find window's index of the products, made meanwhile on a thread of its own.
    view.productIndex().build(*store());
}

void TfmMain::tvChange(const QModelIndex &node)
{
    selectionView().tvChange(node);
}

void TfmMain::tvClick()
{
    selectionView().tvClick();
}

void TfmMain::lbCellClick(int column)
{
    selectionView().lbCellClick(column);
}

void TfmMain::SpeedButton1Click(QObject *sender)
{
    selectionView().SpeedButton1Click(sender == SpeedButton1);
}

void TfmMain::LMDButton2Click()
{
    // One run at a time: a click that reaches the window while a run is under way (a dialog of
    // the run lets the message loop run once before it shows) does nothing.
    if (m_proceedRunning) {
        writeLog(QStringLiteral("Proceed clicked while the VAT change runs: ignored"));
        return;
    }
    if (m_loadFailed) {
        ShowError(vatNotLoadedText(m_loadError));
        return;
    }
    m_proceedRunning = true;
    const auto ended = qScopeGuard([this] {
        m_proceedRunning = false;
        // Asked to close, or to end, while the run went on: done once it is over.
        if (m_closeWished || m_endRequested)
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    });
    TVaultlineVatBackup backup;
    TWindowVatOperator op(*this);
    TVatChange change(conx, q1, *store(), treeNodes(), newVID, nvOffice, backup, &op);
    // The database work runs on a thread of its own, with conx to itself, while the progress
    // window keeps the message loop going and every click and key away from this window.
    TProgressForm progress(QStringLiteral("Changing the VAT codes"), QStringLiteral("statements"), this);
    change.setProgress([&progress](qint64 done, qint64 total) { progress.report(done, total); });
    change.setRunner([&progress](const std::function<void()> &work) {
        const auto pause = qScopeGuard([&progress] {
            writeLog(QStringLiteral("VAT change: the message loop paused at most %1 ms while it ran")
                         .arg(progress.longestPauseMs()));
        });
        progress.runWhileShown(work);
    });
    if (closesWindow(change.run())) {
        m_proceedRunning = false;
        close();
    }
}
