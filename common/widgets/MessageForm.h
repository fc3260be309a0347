#pragma once
// TMessageForm: the program's own message dialog, and the builder that lays one out for a
// message. ShowMessageForm (AdvDialogs.h) shows what buildMessageForm builds; tests read the
// layout from a form built but not shown.

#include <QDialog>
#include <QList>
#include <QStringList>
#include <memory>

class QFrame;
class QLabel;
class QPushButton;
class TWindowDrag;

class TMessageForm : public QDialog {
    Q_OBJECT
public:
    explicit TMessageForm(QWidget *parent = nullptr);
    ~TMessageForm() override;

    QFrame *pnBack = nullptr;      // white, 1 pixel inside the form
    QFrame *pnMain = nullptr;      // the message area
    QFrame *pnButtons = nullptr;   // the button bar, 64 high
    QLabel *image = nullptr;       // the system icon
    QLabel *MsgLabel = nullptr;    // the message, white

    // The buttons in the order of their captions (left to right on screen).
    const QList<QPushButton *> &buttons() const { return m_buttons; }

    // The switches of the dialog being shown.
    void setEscapeAllowed(bool allowed) { m_escAllowed = allowed; }
    void setAltF4Allowed(bool allowed) { m_altF4Allowed = allowed; }
    bool escapeAllowed() const { return m_escAllowed; }
    bool altF4Allowed() const { return m_altF4Allowed; }

    // Adds the buttons for captions (created from the last caption to the first, each one
    // `width` wide, `height` high, 7 pixels apart, the last one 16 pixels from the right edge);
    // the modal result of a button is 100 + the index of its caption.
    void addButtons(const QStringList &captions, int width, int height);

    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void arrange();

    QList<QPushButton *> m_buttons;
    QList<int> m_rightOffsets;   // distance of each button's right edge from pnButtons' right edge
    TWindowDrag *m_drag = nullptr;
    bool m_escAllowed = false;
    bool m_altF4Allowed = false;
    bool m_ending = false;
};

// The message as the label shows it: line breaks (CR LF, CR or LF) as new lines, the character
// of code 0 drawing nothing.
QString messageDisplayText(const QString &text);

// Builds the laid-out dialog for a message, not yet shown (steps of ShowMessageForm from the
// trailing CR LF to the client size). The form is centred on the primary screen.
std::unique_ptr<TMessageForm> buildMessageForm(const QString &text, const QStringList &captions, int iconKind,
                                               const QString &caption, int buttonHeight, bool withSystemMenu,
                                               bool escCancels, bool allowAltF4);

// "Segoe UI", the font the windows are designed in, is not found on Linux: a packaged font of
// similar metrics stands in for it. Safe to call more than once.
void installFontSubstitutes();

// The windows' font: Segoe UI (or its stand-in) of the given height in pixels.
QFont designFont(int pixelSize);
