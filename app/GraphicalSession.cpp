/*
 * Replaces the toolkit's message handler while the application object starts. Messages are held in
 * a list, and fatal ones that do not mention the platform plugin go on at once. A fatal message
 * about the platform plugin prints the held messages under the program's own word and ends the
 * process with exit code 2. The destructor restores the previous handler and hands it everything
 * still held, in order.
 */
#include "GraphicalSession.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace {

// A message of the toolkit held back while the check runs.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

// The check's state (one check at a time, on the thread that makes the application object).
const char *g_program = nullptr;
QtMessageHandler g_previous = nullptr;
QList<HeldMessage> g_held;

// A passed-on message has lost its file, line and function; only its category is given again.
// Without a previous handler the bare text goes to standard error.
void pass(QtMessageHandler handler, const HeldMessage &message)
{
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
    if (handler)
        handler(message.type, context, message.text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message.text));
}

void holdOrEnd(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtFatalMsg || !text.contains(QLatin1String("platform plugin"))) {
        g_held.append({type, QByteArray(context.category ? context.category : ""), text});
        if (type == QtFatalMsg)
            pass(g_previous, g_held.takeLast());
        return;
    }
    std::fprintf(stderr, "%s: needs a graphical session (an X11 or Wayland display), and none could be opened\n",
                 g_program);
    for (const HeldMessage &m : std::as_const(g_held))
        std::fprintf(stderr, "%s: %s%s%s\n", g_program, m.category.constData(), m.category.isEmpty() ? "" : ": ",
                     qPrintable(m.text));
    std::fflush(stderr);
    // _Exit ends the process without running exit handlers or destructors, so neither Qt's abort
    // nor any teardown follows the message.
    std::_Exit(TGraphicalSessionCheck::kExitCode);
}

}   // namespace

TGraphicalSessionCheck::TGraphicalSessionCheck(const char *program)
{
    g_program = program;
    g_held.clear();
    // g_previous mirrors m_previous so that the free function holdOrEnd can reach the handler it
    // replaced.
    m_previous = qInstallMessageHandler(holdOrEnd);
    g_previous = m_previous;
}

TGraphicalSessionCheck::~TGraphicalSessionCheck()
{
    qInstallMessageHandler(m_previous);
    for (const HeldMessage &m : std::as_const(g_held))
        pass(m_previous, m);
    g_held.clear();
    g_previous = nullptr;
}
