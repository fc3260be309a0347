#include "TerminalStatus.h"

#include "StopSignals.h"

#include <QByteArray>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const QString kSeparator = QStringLiteral(" \u00b7 ");

// The columns of the terminal on standard error; 0 when it is none or does not say.
int terminalColumns()
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

}   // namespace

void printText(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

StatusLine StatusLine::of(const QString &text)
{
    return {text.split(kSeparator), {}, {}};
}

QString fitStatusLine(const StatusLine &line, int width)
{
    const auto fits = [width](const QString &text) { return width <= 0 || text.size() <= width; };
    const QString parts = line.parts.join(kSeparator);
    const qsizetype items = line.list.size();
    // The list with its first n items, and the count of the rest.
    const auto withList = [&](qsizetype n) {
        QString text = parts + kSeparator + line.listLabel + QStringLiteral(": ") + line.list.mid(0, n).join(u", ");
        if (n < items)
            text += QStringLiteral(", +%1 more").arg(items - n);
        return text;
    };
    for (qsizetype n = items; n >= 1; --n)
        if (const QString text = withList(n); fits(text))
            return text;
    for (qsizetype n = line.parts.size(); n >= 1; --n)
        if (const QString text = line.parts.mid(0, n).join(kSeparator); fits(text))
            return text;
    const QString first = line.parts.value(0);
    return first.left(std::max(0, width - 1)) + QStringLiteral("\u2026");
}

TTerminalStatus::TTerminalStatus(bool shown, TStopSignals *resizes)
    : m_shown(shown), m_resizes(shown ? resizes : nullptr)
{
    if (m_resizes)
        m_resizes->onResize([this] { resized(); });
}

TTerminalStatus::~TTerminalStatus()
{
    // Waits for a redraw under way on the signal thread.
    if (m_resizes)
        m_resizes->onResize({});
}

void TTerminalStatus::takeOff()
{
    if (m_onScreen) {
        printText(stderr, QStringLiteral("\r\033[K"));
        m_onScreen = false;
    }
}

void TTerminalStatus::draw()
{
    if (m_line.parts.isEmpty())
        return;
    // One column less than the terminal has: a line that reaches its last column would move the
    // cursor to the next line on some terminals.
    const int columns = terminalColumns();
    printText(stderr, fitStatusLine(m_line, columns > 1 ? columns - 1 : 0));
    m_onScreen = true;
}

void TTerminalStatus::show(const StatusLine &line)
{
    if (!m_shown)
        return;
    const std::lock_guard lock(m_mutex);
    m_line = line;
    takeOff();
    draw();
}

void TTerminalStatus::show(const QString &text)
{
    show(StatusLine::of(text));
}

void TTerminalStatus::clear()
{
    const std::lock_guard lock(m_mutex);
    takeOff();
    m_line = {};
}

void TTerminalStatus::printAbove(FILE *to, const QString &line)
{
    const std::lock_guard lock(m_mutex);
    takeOff();
    printText(to, line + QLatin1Char('\n'));
    if (m_shown)
        draw();
}

void TTerminalStatus::resized()
{
    const std::lock_guard lock(m_mutex);
    if (!m_onScreen)
        return;
    takeOff();
    draw();
}
