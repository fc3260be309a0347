/*
 * Keeps one status line at the foot of standard error. takeOff erases it when it is drawn, show
 * redraws it with new text, and printAbove erases it, prints the line and redraws the remembered
 * text.
 */
#include "TerminalStatus.h"

#include <QByteArray>

void printText(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

void TTerminalStatus::takeOff()
{
    if (m_onScreen) {
        printText(stderr, QStringLiteral("\r\033[K"));
        m_onScreen = false;
    }
}

void TTerminalStatus::show(const QString &text)
{
    // When the line is hidden, the text is not remembered, so printAbove has nothing to redraw.
    if (!m_shown)
        return;
    m_text = text;
    takeOff();
    printText(stderr, text);
    m_onScreen = true;
}

void TTerminalStatus::clear()
{
    takeOff();
    m_text.clear();
}

void TTerminalStatus::printAbove(FILE *to, const QString &line)
{
    takeOff();
    printText(to, line + QLatin1Char('\n'));
    if (m_shown && !m_text.isEmpty()) {
        printText(stderr, m_text);
        m_onScreen = true;
    }
}
