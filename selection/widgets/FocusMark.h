#pragma once
// Keyboard focus made visible on a widget whose own look does not show it: the tree and the grid
// paint their current row alike with and without the focus (the selected node stays marked when
// the tree loses it), and the visual style draws no focus on flat tool buttons. While the widget
// has the focus, a ring in the focus colour is drawn over its edge by a transparent child that
// takes no mouse events; the widget's size and place do not change.

#include <QColor>
#include <QWidget>

class TFocusMark : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 2;
    static QColor colour() { return QColor(30, 120, 220); }

    // The mark of target, made the first time (a child of target).
    static TFocusMark *attach(QWidget *target);

    // Whether the ring is drawn now (the target has the focus).
    bool showing() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    explicit TFocusMark(QWidget *target);
    QWidget *m_target;
};
