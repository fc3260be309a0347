#include "MessageForm.h"

#include "AdvDialogs.h"
#include "WindowDrag.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <climits>

namespace {

constexpr int kMinWidth = 220;
constexpr int kMinHeight = 140;
constexpr int kButtonBarHeight = 64;

// The colours of the dialog; the program's visual style paints the rest (buttons).
const char *const kPanelsStyle =
    "QFrame#pnBack { background-color: white; border: none; }"
    "QFrame#pnMain, QFrame#pnButtons { background-color: rgb(66, 69, 66); border: none; }"
    "QLabel#MsgLabel { color: white; background: transparent; }"
    "QLabel#image { background: transparent; }";
// The form's own colour as designed. Once the buttons are in, the form takes the face colour of
// the visual style instead, in which its outer 1-pixel frame is drawn.
const char *const kDesignedFormStyle = "TMessageForm { background-color: rgb(66, 69, 66); }";

QStyle::StandardPixmap systemIconOf(int iconKind, bool *known)
{
    *known = true;
    switch (iconKind) {
    case mkError:
        return QStyle::SP_MessageBoxCritical;
    case mkQuestion:
        return QStyle::SP_MessageBoxQuestion;
    case mkWarning:
        return QStyle::SP_MessageBoxWarning;
    case mkInformation:
        return QStyle::SP_MessageBoxInformation;
    default:
        *known = false;
        return QStyle::SP_MessageBoxInformation;
    }
}

QFrame *makePanel(QWidget *parent, const char *name)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setFrameShape(QFrame::NoFrame);
    return panel;
}

}   // namespace

void installFontSubstitutes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"),
                               {QStringLiteral("Open Sans"), QStringLiteral("DejaVu Sans")});
}

QFont designFont(int pixelSize)
{
    installFontSubstitutes();
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(pixelSize);
    return font;
}

QString messageDisplayText(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QChar(u'\r')) {
            shown += QChar(u'\n');
            if (i + 1 < text.size() && text.at(i + 1) == QChar(u'\n'))
                ++i;
        } else if (c.unicode() != 0) {
            shown += c;
        }
    }
    return shown;
}

TMessageForm::TMessageForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TMessageForm"));
    setFont(designFont(13));
    setStyleSheet(QLatin1String(kDesignedFormStyle) + QLatin1String(kPanelsStyle));

    pnBack = makePanel(this, "pnBack");
    pnMain = makePanel(pnBack, "pnMain");
    pnButtons = makePanel(pnBack, "pnButtons");

    image = new QLabel(pnMain);
    image->setObjectName(QStringLiteral("image"));
    image->setGeometry(12, 12, 32, 32);
    image->setAttribute(Qt::WA_NoMousePropagation);   // the icon is no handle to drag by

    MsgLabel = new QLabel(pnMain);
    MsgLabel->setObjectName(QStringLiteral("MsgLabel"));
    MsgLabel->setTextFormat(Qt::PlainText);
    MsgLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    MsgLabel->setFont(designFont(13));
    MsgLabel->setMargin(0);
    MsgLabel->setIndent(0);
    MsgLabel->move(60, 12);

    // The operator drags the dialog by the message area, the message and the button bar.
    m_drag = new TWindowDrag(this, Qt::LeftButton);
    m_drag->attach(pnMain);
    m_drag->attach(MsgLabel);
    m_drag->attach(pnButtons);

    resize(kMinWidth, kMinHeight);
}

TMessageForm::~TMessageForm() = default;

void TMessageForm::addButtons(const QStringList &captions, int width, int height)
{
    QList<QPushButton *> created(captions.size(), nullptr);
    QList<int> offsets(captions.size(), 0);
    for (qsizetype k = 0; k < captions.size(); ++k) {
        const qsizetype index = captions.size() - 1 - k;
        auto *button = new QPushButton(captions.at(index), pnButtons);
        button->setObjectName(QStringLiteral("button%1").arg(index));
        button->setCursor(Qt::PointingHandCursor);
        button->setAutoDefault(true);
        button->setFixedSize(width, height);
        const int result = 100 + int(index);
        connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
        created[index] = button;
        offsets[index] = 16 + (width + 7) * int(k);
        button->installEventFilter(this);
    }
    m_buttons = created;
    m_rightOffsets = offsets;
    // Tab order follows the captions, so the first caption's button has the focus.
    for (qsizetype i = 1; i < m_buttons.size(); ++i)
        setTabOrder(m_buttons.at(i - 1), m_buttons.at(i));
    if (!m_buttons.isEmpty()) {
        m_buttons.first()->setDefault(true);
        m_buttons.first()->setFocus(Qt::OtherFocusReason);
    }
    arrange();
}

void TMessageForm::arrange()
{
    const int w = width();
    const int h = height();
    pnBack->setGeometry(1, 1, w - 2, h - 2);
    const int bw = pnBack->width();
    const int bh = pnBack->height();
    pnButtons->setGeometry(1, bh - 1 - kButtonBarHeight, bw - 2, kButtonBarHeight);
    pnMain->setGeometry(1, 1, bw - 2, bh - kButtonBarHeight - 3);
    for (qsizetype i = 0; i < m_buttons.size(); ++i) {
        QPushButton *b = m_buttons.at(i);
        b->move(pnButtons->width() - m_rightOffsets.at(i) - b->width(), 10);
    }
}

void TMessageForm::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    arrange();
}

void TMessageForm::done(int result)
{
    m_ending = true;
    QDialog::done(result);
    m_ending = false;
}

bool TMessageForm::eventFilter(QObject *watched, QEvent *event)
{
    // The form sees the keys before its buttons.
    if (event->type() == QEvent::KeyPress) {
        auto *ke = static_cast<QKeyEvent *>(event);
        keyPressEvent(ke);
        if (ke->isAccepted())
            return true;
        ke->setAccepted(true);   // let the button have it
        return false;
    }
    return QDialog::eventFilter(watched, event);
}

void TMessageForm::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        if (m_escAllowed)
            done(2);
        event->accept();   // without the switch Escape does nothing
        return;
    }
    if (event->key() == Qt::Key_F4 && event->modifiers() == Qt::AltModifier) {
        // Where no window manager turns Alt+F4 into a close, the key itself arrives here.
        if (m_altF4Allowed)
            close();
        event->accept();   // otherwise swallowed
        return;
    }
    event->ignore();
}

void TMessageForm::closeEvent(QCloseEvent *event)
{
    if (m_ending) {
        event->accept();
        return;
    }
    // A close from outside (Alt+F4 through the window manager, its close button) ends the dialog
    // only where the caller allows it, with the result Cancel.
    if (m_altF4Allowed) {
        event->accept();
        done(2);
    } else {
        event->ignore();
    }
}

namespace {

// A trailing CR LF would show as an empty last line.
QString withoutTrailingLineBreak(const QString &text)
{
    QString message = text;
    if (message.size() >= 2 && message.at(message.size() - 2) == QChar(u'\r')
        && message.at(message.size() - 1) == QChar(u'\n'))
        message.chop(2);
    return message;
}

// The label takes the width of the widest line; a message wider than half the screen plus
// 100 is wrapped at half the screen plus 68.
QSize placeLabelText(QLabel *label, const QString &message, int maxLabelWidth)
{
    const QString shown = messageDisplayText(message);
    label->setText(shown);
    const QFontMetrics fm(label->font());
    const QRect textRect = fm.boundingRect(QRect(0, 0, INT_MAX / 4, INT_MAX / 4), Qt::AlignLeft | Qt::AlignTop, shown);
    int labelWidth = shown.isEmpty() ? 0 : textRect.width();
    int labelHeight = shown.isEmpty() ? fm.height() : textRect.height();
    if (labelWidth > maxLabelWidth) {
        labelWidth = maxLabelWidth - 32;
        label->setWordWrap(true);
        labelHeight = fm.boundingRect(QRect(0, 0, labelWidth, INT_MAX / 4),
                                      Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, shown)
                          .height();
    }
    label->resize(labelWidth, labelHeight);
    return {labelWidth, labelHeight};
}

// The icon of the kind, 32 by 32 at the left; none (size 0) for a kind without one.
QSize placeIcon(TMessageForm &form, int iconKind)
{
    bool known = false;
    const QStyle::StandardPixmap which = systemIconOf(iconKind, &known);
    if (!known) {
        form.image->hide();
        return QSize(0, 0);
    }
    form.image->setPixmap(QApplication::style()->standardIcon(which).pixmap(32, 32));
    form.image->resize(32, 32);
    form.image->move(16, form.image->y());
    form.image->show();
    return {32, 32};
}

// A short message is centred on the icon's middle; a tall one starts at the top with it.
void placeLabelAndIcon(TMessageForm &form, QSize label, QSize icon)
{
    const int lineHeight = QFontMetrics(form.MsgLabel->font()).height();
    int labelTop;
    int iconTop;
    if (label.height() >= 33) {
        labelTop = 18;
        iconTop = labelTop;
    } else {
        labelTop = 34 - label.height() / 2;
        iconTop = (2 * lineHeight > label.height()) ? 34 - icon.height() / 2 : labelTop;
    }
    const bool withIcon = !icon.isEmpty();
    form.MsgLabel->move(withIcon ? icon.width() + 31 : 16, labelTop);
    if (withIcon)
        form.image->move(16, iconTop);
}

// The form's size from its text, icon and buttons (at least the minimum), its buttons placed.
QSize sizeForm(TMessageForm &form, QSize label, QSize icon, const QStringList &captions, int buttonHeight)
{
    const QFontMetrics buttonFm(form.font());
    int buttonWidth = 100;
    for (const QString &c : captions)
        buttonWidth = qMax(buttonWidth, buttonFm.horizontalAdvance(c) + 8);
    const int contentWidth = !icon.isEmpty() ? icon.width() + label.width() + 55 : label.width() + 40;
    const int buttonsWidth = int(captions.size()) * (buttonWidth + 7) + 31;
    const int clientWidth =
        (contentWidth <= kMinWidth && buttonsWidth <= kMinWidth) ? kMinWidth : qMax(contentWidth, buttonsWidth);
    const int clientHeight = qMax(kMinHeight, label.height() + buttonHeight + 67);
    form.setFixedSize(clientWidth, clientHeight);
    form.addButtons(captions, buttonWidth, buttonHeight);
    return {clientWidth, clientHeight};
}

}   // namespace

std::unique_ptr<TMessageForm> buildMessageForm(const QString &text, const QStringList &captions, int iconKind,
                                               const QString &caption, int buttonHeight, bool withSystemMenu,
                                               bool escCancels, bool allowAltF4)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 1024, 768);

    auto form = std::make_unique<TMessageForm>();
    form->setEscapeAllowed(escCancels);
    form->setAltF4Allowed(allowAltF4);
    form->setWindowTitle(caption);
    // A tool window: no taskbar button of its own.
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (withSystemMenu)
        flags |= Qt::WindowSystemMenuHint;
    form->setWindowFlags(flags);
    form->setModal(true);

    const QSize label = placeLabelText(form->MsgLabel, withoutTrailingLineBreak(text), screenRect.width() / 2 + 100);
    const QSize icon = placeIcon(*form, iconKind);
    placeLabelAndIcon(*form, label, icon);
    const QSize client = sizeForm(*form, label, icon, captions, buttonHeight);
    form->setStyleSheet(QLatin1String(kPanelsStyle));
    form->move(screenRect.center() - QRect(QPoint(0, 0), client).center());
    return form;
}
