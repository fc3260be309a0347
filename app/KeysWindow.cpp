/*
 * Builds the keys window. programKeys gives each key with what it does, and the constructor shows
 * them in a two-column, unselectable tree above a Close button. fitToKeys then sizes the window
 * from the style's own measures so that each row and column shows whole. The main window's keys
 * are written through MainKeys, so a key changed there changes here too. The keys of the find and
 * review windows are spelled out here.
 */
#include "KeysWindow.h"

#include "MainKeys.h"
#include "OwnedWindow.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

// The list is in display order. Two rows share text(tick()) because the same key acts on the tree
// and on the product list.
QList<KeyHelp> programKeys()
{
    using namespace MainKeys;
    return {
        {text(keys()), QStringLiteral("This list of keys")},
        {text(tick()), QStringLiteral("In the tree: tick or untick the selected department, with everything below it")},
        {text(tick()), QStringLiteral("In the product list: tick or untick the product of the current row")},
        {QStringLiteral("Up, Down, Left, Right"),
         QStringLiteral("Move in the tree or the product list; Left and Right close and open a department")},
        {QStringLiteral("Tab"), QStringLiteral("Move between the tree, the product list and the buttons")},
        {text(tickAll()), QStringLiteral("Tick all: every product in the list (\"Set All\")")},
        {text(untickAll()), QStringLiteral("Untick all: every product in the list (\"Reset All\")")},
        {text(find()), QStringLiteral("Find a product in the whole shop by description or SKU")},
        {text(review()), QStringLiteral("Review every row Proceed would change, before it changes")},
        {text(openSelection()), QStringLiteral("Open a saved selection (ticks) from a file")},
        {text(saveSelection()), QStringLiteral("Save the ticks as a selection file")},
        {text(menu()), QStringLiteral("The menu of the tree or the product list, with these commands")},
        {QStringLiteral("Menu"), QStringLiteral("The same menu (the right mouse button too)")},
        {QStringLiteral("Find window: Down, Up"), QStringLiteral("Walk the list while typing goes on")},
        {QStringLiteral("Find window: Ctrl+Space"), QStringLiteral("Tick or untick the product of the current row")},
        {QStringLiteral("Find window: Enter"),
         QStringLiteral("Show the product of the current row in the main window")},
        {QStringLiteral("Review window: F5"), QStringLiteral("Read the review again for the ticks as they are now")},
        {QStringLiteral("Escape"), QStringLiteral("Close the find, review or keys window")},
    };
}

TKeysWindow::TKeysWindow(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_list(new QTreeWidget(this))
{
    // fitToKeys finds the Close button by its object name, so btKeysClose must stay as it is.
    setObjectName(QStringLiteral("fmKeys"));
    setWindowTitle(QStringLiteral("Keys"));
    resize(620, 440);
    m_list->setObjectName(QStringLiteral("lvKeys"));
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({QStringLiteral("Key"), QStringLiteral("What it does")});
    m_list->setRootIsDecorated(false);
    // With no selection and no focus the list never holds the keyboard; Escape and the Close
    // button stay with the window.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    // One line per key: the rows of a tree view do not grow for a wrapped text, which it would cut.
    m_list->setWordWrap(false);
    for (const KeyHelp &k : programKeys())
        m_list->addTopLevelItem(new QTreeWidgetItem(QStringList{k.keys, k.what}));
    // The key column is as wide as its longest entry, and the description column takes what is
    // left.
    m_list->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_list->header()->setStretchLastSection(true);

    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("btKeysClose"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(m_list, 1);
    layout->addWidget(close, 0, Qt::AlignRight);
    fitToKeys();
}

void TKeysWindow::fitToKeys()
{
    // Wide and high enough for every key and what it does, in the font and style the window has.
    ensurePolished();
    const QAbstractItemView *view = m_list;
    const QHeaderView *header = m_list->header();
    const int frame = 2 * m_list->frameWidth();
    // Each column takes the wider of its contents and its header label.
    const int columns = std::max(view->sizeHintForColumn(0), header->sectionSizeHint(0))
        + std::max(view->sizeHintForColumn(1), header->sectionSizeHint(1));
    // Every row is taken to be as high as the first, which holds because no text wraps.
    const int rows = header->sizeHint().height() + m_list->topLevelItemCount() * view->sizeHintForRow(0);
    const QMargins margins = layout()->contentsMargins();
    const int width = margins.left() + frame + columns + 1 + margins.right();
    const int height = margins.top() + frame + rows + 1 + layout()->spacing()
        + findChild<QPushButton *>(QStringLiteral("btKeysClose"))->sizeHint().height() + margins.bottom();
    // The window never shrinks below the 620 by 440 it was given, and grows past it only when the
    // keys need more.
    resize(std::max(620, width), std::max(440, height));
}

void TKeysWindow::open()
{
    showOverOwner(this);
}

void TKeysWindow::keyPressEvent(QKeyEvent *event)
{
    // Only Escape is taken here; every other key goes on to QWidget's own handling.
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}
