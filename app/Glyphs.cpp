/*
 * Draws the program's own pictures with QPainter on transparent square pixmaps: a triangle and two
 * check boxes at 16 pixels, and the application icon at 16, 24 and 32 pixels gathered into one
 * QIcon. Every length is scaled from the side, so one drawing function serves each size.
 */
#include "Glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

QPixmap transparentPixmap(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QPixmap redTriangleDown(int size)
{
    QPixmap pixmap = transparentPixmap(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(128, 0, 0), 1));
    p.setBrush(QColor(220, 30, 30));
    // m is a margin of 15% of the side. At 16 pixels the triangle's top runs from x 2.4 to 13.6 at
    // y 4.8, and its point is at (8, 13.6).
    const qreal m = size * 0.15;
    p.drawPolygon(QPolygonF({QPointF(m, size * 0.3), QPointF(size - m, size * 0.3), QPointF(size / 2.0, size - m)}));
    return pixmap;
}

QIcon iconOfSizes(const QList<int> &sizes, QPixmap (*draw)(int))
{
    QIcon icon;
    // One pixmap per entry of sizes; QIcon chooses among them by the size asked for.
    for (int s : sizes)
        icon.addPixmap(draw(s));
    return icon;
}

QPixmap drawAppIcon(int size)
{
    // A load line (the Plimsoll mark): a ring crossed by a bar, on the banner's blue.
    QPixmap pixmap = transparentPixmap(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 64, 128));
    p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.18, size * 0.18);
    // The pen is a tenth of the side but never under 1.5 pixels: 1.6 at 16, 3.2 at 32.
    const qreal w = qMax<qreal>(1.5, size / 10.0);
    p.setPen(QPen(Qt::white, w));
    p.setBrush(Qt::NoBrush);
    const qreal r = size * 0.28;
    p.drawEllipse(QPointF(size / 2.0, size / 2.0), r, r);
    p.drawLine(QPointF(size * 0.12, size / 2.0), QPointF(size * 0.88, size / 2.0));
    return pixmap;
}

}   // namespace

QPixmap checkBoxPicture(int size, bool ticked)
{
    QPixmap pixmap = transparentPixmap(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal m = size / 8.0;
    // The box is inset by an eighth of the side and drawn one pixel narrower and lower, so the
    // 1-pixel pen stays inside the pixmap. At 16 the box is at (2, 2) and 11 by 11.
    const QRectF box(m, m, size - 2 * m - 1, size - 2 * m - 1);
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(Qt::white);
    p.drawRect(box);
    if (ticked) {
        QPainterPath tick;
        tick.moveTo(box.left() + box.width() * 0.2, box.top() + box.height() * 0.52);
        tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.75);
        tick.lineTo(box.left() + box.width() * 0.82, box.top() + box.height() * 0.25);
        // The tick's pen is an eighth of the side, at least 1.6 pixels: 2 at 16.
        p.setPen(QPen(QColor(0, 64, 128), qMax<qreal>(1.6, size / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    }
    return pixmap;
}

QList<QPixmap> makeImageList()
{
    return {redTriangleDown(16), checkBoxPicture(16, false), checkBoxPicture(16, true)};
}

QIcon builtInIcon()
{
    return iconOfSizes({16, 24, 32}, &drawAppIcon);
}
