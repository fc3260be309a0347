#pragma once
// The list of keys (F1 in the main window): every key the program answers and what it does, in
// a small window of its own that Escape or its Close button closes.

#include <QList>
#include <QString>
#include <QWidget>

class QTreeWidget;

struct KeyHelp {
    QString keys;   // as the keyboard shows them ("Ctrl+F")
    QString what;
};

// The keys, in the order the window lists them (the main window, then the find window, then
// the review window).
QList<KeyHelp> programKeys();

class TKeysWindow : public QWidget {
    Q_OBJECT
public:
    explicit TKeysWindow(QWidget *parent = nullptr);

    void open();   // on screen over its parent
    QTreeWidget *list() const { return m_list; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void fitToKeys();   // the size that shows every key whole
    QTreeWidget *m_list;
};
