/*
 * Draws the busy ring and builds the splash window around it. The indicator's own timer, started
 * in its constructor, calls advance every kFrameMs, which steps m_frame and asks for a repaint;
 * paintEvent then lights the sector at m_frame and fades the ones behind it. The splash lays out
 * its label, places the indicator by hand over it, and centres itself on the primary screen.
 */
#include "fm_splash.h"

#include "MessageForm.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QtMath>

TActivityIndicator::TActivityIndicator(QWidget *parent) : QWidget(parent), m_timer(new QTimer(this)), m_color(Qt::white)
{
    setObjectName(QStringLiteral("ActivityIndicator1"));
    setFixedSize(48, 48);
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer->setInterval(kFrameMs);
    connect(m_timer, &QTimer::timeout, this, &TActivityIndicator::advance);
    m_timer->start();   // it animates from creation
}

void TActivityIndicator::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void TActivityIndicator::advance()
{
    // The frame wraps: after 11 comes 0, so the light keeps going round.
    m_frame = (m_frame + 1) % kSectors;
    update();
}

void TActivityIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(1, 1, -1, -1);
    // The ring is 28% of the width: for the fixed 48 px, outer is 46 px wide, the ring about 12.9
    // px and inner about 20.2 px.
    const qreal ring = outer.width() * 0.28;
    const QRectF inner = outer.adjusted(ring, ring, -ring, -ring);
    const qreal span = 360.0 / kSectors;
    const qreal gap = 6.0;
    for (int i = 0; i < kSectors; ++i) {
        // The lit sector, with a tail fading behind it.
        const int behind = (m_frame - i + kSectors) % kSectors;
        QColor c = m_color;
        c.setAlphaF(behind == 0 ? 1.0 : qMax(0.18, 0.8 - behind * 0.16));
        // Clockwise from twelve o'clock.
        const qreal start = 90.0 - i * span - gap / 2;
        QPainterPath sector;
        sector.arcMoveTo(outer, start);
        // The outer arc runs clockwise (negative sweep), the inner one back counterclockwise, so
        // closing the path gives one ring sector.
        sector.arcTo(outer, start, -(span - gap));
        sector.arcTo(inner, start - (span - gap), span - gap);
        sector.closeSubpath();
        p.fillPath(sector, c);
    }
}

// A splash window: the taskbar button belongs to the main window alone.
TfmSplash::TfmSplash(QWidget *parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("fmSplash"));
    setWindowTitle(QStringLiteral("Loading Departments"));
    setFixedSize(463, 240);
    setFont(designFont(13));

    Label1 = new QLabel(QStringLiteral("Loading Departments"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(designFont(32));
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 3, 3, 3);
    layout->addWidget(Label1);

    ActivityIndicator1 = new TActivityIndicator(this);
    // The indicator is outside the layout, so the layout never moves it; y 96 centres its 48 px in
    // the 240 px height, and raise keeps it above the label.
    ActivityIndicator1->move(390, 96);
    ActivityIndicator1->raise();

    // Centred only when a primary screen exists; otherwise the window keeps its default place.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}
