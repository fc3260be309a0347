#pragma once
// Ctrl+S and Ctrl+O in the main window: the ticks on show saved as a selection file, and a
// selection file loaded in their place (what this shop does not have is reported in a dialog).

#include <QObject>
#include <functional>

class QTreeWidget;
class QWidget;
class TSelectionStore;
class TSelectionView;

class TSelectionFileActions : public QObject {
    Q_OBJECT
public:
    // The shortcuts belong to window; the view and the store are asked for when a key is pressed.
    TSelectionFileActions(QWidget *window, QTreeWidget *tv, std::function<TSelectionView &()> view,
                          std::function<TSelectionStore *()> store);

    void save();   // Ctrl+S
    void load();   // Ctrl+O

private:
    QWidget *m_window;
    QTreeWidget *m_tv;
    std::function<TSelectionView &()> m_view;
    std::function<TSelectionStore *()> m_store;
};
