/*
 * One ring child per target: attach reuses a direct child mark, and the mark follows the target's
 * size and focus through an event filter, painting only while the target holds the focus.
 */
#include "FocusMark.h"

#include <QEvent>
#include <QPainter>

TFocusMark *TFocusMark::attach(QWidget *target)
{
    if (auto *known = target->findChild<TFocusMark *>(QString(), Qt::FindDirectChildrenOnly))
        return known;
    return new TFocusMark(target);
}

TFocusMark::TFocusMark(QWidget *target) : QWidget(target), m_target(target)
{
    setObjectName(QStringLiteral("focusMark"));
    // Mouse events pass through to the target, so the ring never takes a click.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(target->rect());
    raise();
    target->installEventFilter(this);
    show();
}

bool TFocusMark::showing() const
{
    return m_target->hasFocus();
}

bool TFocusMark::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::Resize:
            setGeometry(m_target->rect());
            break;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            raise();   // above the children the target made since
            update();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFocusMark::paintEvent(QPaintEvent *)
{
    if (!showing())
        return;
    QPainter p(this);
    p.setPen(QPen(colour(), kWidth));
    p.setBrush(Qt::NoBrush);
    // The pen is centred on the path, so the rectangle is drawn half a width in from each edge to
    // keep the whole 2-pixel ring inside the widget.
    p.drawRect(QRectF(rect()).adjusted(kWidth / 2.0, kWidth / 2.0, -kWidth / 2.0, -kWidth / 2.0));
}
