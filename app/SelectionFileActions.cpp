/*
 * Provides the two window-wide commands that save the ticks as a selection file and load one back.
 * Both actions are added to the window with their keys from MainKeys, and each runs its work
 * through TApplication::runHandler. The view and the store are fetched through the given functions
 * each time a command runs, and nothing happens while the store is null. Loading refuses a file
 * that is not a Proceed recipe. Otherwise it resolves the file on this shop's nodes, ticks the
 * result and reports what is lacking or named otherwise.
 */
#include "SelectionFileActions.h"

#include "AdvDialogs.h"
#include "Application.h"
#include "FileDialogs.h"
#include "SelectionFile.h"
#include "SelectionTicks.h"
#include "SelectionView.h"
#include "ShopTreeModel.h"
#include "VatGate.h"
#include "VatRecipe.h"

#include "MainKeys.h"

#include <QAction>
#include <QFileInfo>
#include <QStringList>

namespace {

// The filter for both file dialogs: selection files first, any file as the second choice.
const char *const kFilter = "Selections (*.json);;All files (*)";

}   // namespace

TSelectionFileActions::TSelectionFileActions(QWidget *window, std::function<TSelectionView &()> view,
                                             std::function<TSelectionStore *()> store)
    : QObject(window), m_saveAction(new QAction(QStringLiteral("Save selection…"), window)),
      m_openAction(new QAction(QStringLiteral("Open selection…"), window)), m_window(window), m_view(std::move(view)),
      m_store(std::move(store))
{
    m_saveAction->setObjectName(QStringLiteral("actSaveSelection"));
    m_openAction->setObjectName(QStringLiteral("actOpenSelection"));
    m_saveAction->setShortcut(MainKeys::saveSelection());
    m_openAction->setShortcut(MainKeys::openSelection());
    for (QAction *action : {m_saveAction, m_openAction}) {
        // WindowShortcut makes the keys work wherever the focus is in the window; context menus
        // show them beside the commands.
        action->setShortcutContext(Qt::WindowShortcut);
        action->setShortcutVisibleInContextMenu(true);
        window->addAction(action);
    }
    connect(m_saveAction, &QAction::triggered, this, [this] { TApplication::runHandler([this] { save(); }); });
    connect(m_openAction, &QAction::triggered, this, [this] { TApplication::runHandler([this] { load(); }); });
}

void TSelectionFileActions::save()
{
    TSelectionStore *store = m_store();
    if (!store)
        return;
    const SavedSelection selection = selectionOfTicks(m_view().treeModel().nodes(), *store);
    if (selection.isEmpty()) {
        ShowInfo(QStringLiteral("Nothing is ticked: there is no selection to save."));
        return;
    }
    QString path =
        AskFileName(FileDialogKind::Save, m_window, QStringLiteral("Save the selection"), QString::fromLatin1(kFilter));
    if (path.isEmpty())
        return;
    // A name without a suffix gets ".json", so "shop" is saved as "shop.json". A name with any
    // suffix, such as "shop.txt", is kept as it is.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".json");
    writeSelectionFile(path, selection);
}

void TSelectionFileActions::load()
{
    // Without a store not even the file dialog opens.
    TSelectionStore *store = m_store();
    if (!store)
        return;
    const QString path =
        AskFileName(FileDialogKind::Open, m_window, QStringLiteral("Load a selection"), QString::fromLatin1(kFilter));
    if (path.isEmpty())
        return;
    SavedSelection selection;
    // Either kind of failure shows the same error box and leaves the ticks as they were, since
    // tickSelection is never reached.
    try {
        selection = readSelectionFile(path);
    } catch (const ESelectionFileError &e) {
        ShowError(QStringLiteral("The selection file cannot be used:\r\n\r\n") + e.message());
        return;
    } catch (const EFileRefused &e) {
        ShowError(QStringLiteral("The selection file cannot be used:\r\n\r\n") + e.message());
        return;
    }
    // A recipe for another change (its own target or gate) is plimsoll-apply's: the window gives
    // the ticked rows its own target only, from its own moment.
    if (!hasProceedRecipe(selection)) {
        QStringList differs;
        // Each part that differs from this window's own target or gate moment is named, and the
        // two are joined with "and".
        if (selection.target && !(*selection.target == proceedVatTarget()))
            differs << QStringLiteral("gives the rows ") + selection.target->text();
        if (selection.notBefore && !(*selection.notBefore == vatGateMoment()))
            differs << QStringLiteral("may not run before ") + selection.notBeforeText;
        ShowWarning(QStringLiteral("This selection file is meant for plimsoll-apply: it %1.\r\n\r\nThis window "
                                   "gives the ticked rows the VAT code of type 2 valid on 31 Dec 2022, from 00:00:00 "
                                   "on 31 Dec 2022. Nothing was ticked.")
                        .arg(differs.join(QStringLiteral(" and "))));
        return;
    }
    TSelectionView &view = m_view();
    // The file is matched against this shop's tree nodes and the store. The ticks are set before
    // any warning is shown.
    const SelectionOnShop resolved = resolveSelection(selection, view.treeModel().nodes(), *store);
    view.tickSelection(resolved);
    // What the shop lacks, and what it calls otherwise than the file (ticked by its id all the
    // same), in one message.
    QStringList parts;
    if (!resolved.lacking.isEmpty())
        parts << QStringLiteral("This shop does not have everything the selection names. Not found:\r\n\r\n")
                + resolved.lacking.join(QStringLiteral("\r\n"))
                + QStringLiteral("\r\n\r\nEverything else of the selection is ticked.");
    if (!resolved.renamed.isEmpty())
        parts << QStringLiteral("Ticked by their ids, but named otherwise in this shop than in the selection:\r\n\r\n")
                + resolved.renamed.join(QStringLiteral("\r\n"));
    // Lacking and renamed items share one warning box, separated by a blank line; with neither, no
    // box is shown.
    if (!parts.isEmpty())
        ShowWarning(parts.join(QStringLiteral("\r\n\r\n")));
}
