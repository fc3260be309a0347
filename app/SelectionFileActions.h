#pragma once
// Ctrl+S and Ctrl+O in the main window: the ticks on show saved as a selection file, and a
// selection file loaded in their place (what this shop does not have is reported in a dialog).

#include <QObject>
#include <functional>

class QAction;
class QWidget;
class TSelectionStore;
class TSelectionView;

class TSelectionFileActions : public QObject {
    Q_OBJECT
public:
    // The commands belong to window (their keys work anywhere in it, and its menus show them);
    // the view (with the tree's model) and the store are asked for when one is given.
    TSelectionFileActions(QWidget *window, std::function<TSelectionView &()> view,
                          std::function<TSelectionStore *()> store);

    void save();   // Ctrl+S
    void load();   // Ctrl+O

    QAction *saveAction() const { return m_saveAction; }
    QAction *openAction() const { return m_openAction; }

private:
    QAction *m_saveAction;
    QAction *m_openAction;
    QWidget *m_window;
    std::function<TSelectionView &()> m_view;
    std::function<TSelectionStore *()> m_store;
};
