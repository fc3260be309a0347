#pragma once
// The splash window the hierarchy loader shows while it works: "Loading Departments" and a
// busy indicator that keeps turning as long as the message loop runs.

#include <QWidget>

class QLabel;
class QTimer;

// A ring of sectors, one of them lit, the light moving on by one sector every 100 ms.
class TActivityIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSectors = 12;
    static constexpr int kFrameMs = 100;

    explicit TActivityIndicator(QWidget *parent = nullptr);

    int frame() const { return m_frame; }
    void setColor(const QColor &color);
    QColor color() const { return m_color; }
    QTimer *timer() const { return m_timer; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void advance();

    QTimer *m_timer;
    QColor m_color;
    int m_frame = 0;
};

class TfmSplash : public QWidget {
    Q_OBJECT
public:
    explicit TfmSplash(QWidget *parent = nullptr);

    QLabel *Label1 = nullptr;
    TActivityIndicator *ActivityIndicator1 = nullptr;
};
