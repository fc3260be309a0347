/*
 * Draws the three images of il on the first call and keeps them in function-local statics, so each
 * call returns a reference that stays valid for the rest of the program. Index 0 is a filled
 * triangle, 1 an outlined box, and 2 the same box with a tick drawn over it.
 */
#include "StateImages.h"

#include <QPainter>
#include <QPolygonF>
#include <array>

namespace {

QPixmap makeImage(int index)
{
    QPixmap pixmap(StateImages::kImageSize, StateImages::kImageSize);
    // The transparent fill lets the row's own background show around the shapes.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (index == 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 0, 0));
        p.drawPolygon(QPolygonF({QPointF(2, 4), QPointF(14, 4), QPointF(8, 13)}));
        return pixmap;
    }
    p.setPen(QPen(QColor(64, 64, 64), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(1.5, 1.5, 12, 12));
    if (index == 2) {
        p.setPen(QPen(QColor(0, 64, 128), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(4, 8), QPointF(6.5, 10.5), QPointF(11.5, 4.5)}));
    }
    return pixmap;
}

}   // namespace

const QPixmap &StateImages::il(int index)
{
    static const std::array<QPixmap, 3> images{makeImage(0), makeImage(1), makeImage(2)};
    static const QPixmap none;
    // Any index outside 0 to 2 gets the one shared null pixmap, so callers can draw the result
    // without a range check of their own.
    return index >= 0 && index < 3 ? images[size_t(index)] : none;
}
