// plimsoll-apply on a terminal (a pseudo-terminal of the test's own): the status line on standard
// error names the shop under way, fits the terminal's width, and fits it again once the terminal
// is made narrower while the run goes; the shops' lines, the summary and the shops that need
// action come on standard output.
#include "ApplyFixture.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace applytest;

// A program on a pseudo-terminal of its own, of a given size; what it writes is read as it comes.
class TerminalProgram {
public:
    TerminalProgram(const QString &program, const QStringList &args, const QString &folder, int columns)
    {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        QList<QByteArray> argv{QFile::encodeName(program)};
        for (const QString &a : args)
            argv << a.toLocal8Bit();
        const QByteArray dir = QFile::encodeName(folder);
        // Made before the fork: the child only changes its folder and runs the program.
        std::vector<char *> raw;
        for (QByteArray &a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        m_pid = ::forkpty(&m_master, nullptr, nullptr, &size);
        if (m_pid == 0) {
            if (::chdir(dir.constData()) != 0)
                ::_exit(127);
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
    }
    ~TerminalProgram()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            ::close(m_master);
    }
    bool started() const { return m_pid > 0 && m_master >= 0; }

    // Reads until the text so far matches, the program has ended, or the time is up.
    bool readUntil(const std::function<bool(const QString &)> &done, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done(text()) && clock.elapsed() < ms) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                return done(text());   // the program has closed the terminal
            m_bytes.append(buffer, n);
        }
        return done(text());
    }
    QString text() const { return QString::fromUtf8(m_bytes); }
    void resize(int columns)
    {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        ::ioctl(m_master, TIOCSWINSZ, &size);   // the terminal sends SIGWINCH to the program
    }
    int exitCode()
    {
        int status = 0;
        if (::waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        m_ended = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_master = -1;
    bool m_ended = false;
    QByteArray m_bytes;
};

// The status lines drawn in a terminal's text, from position `from` on: each drawing, in place of
// the one before it, goes after a carriage return and the erasure of the line.
QStringList statusLines(const QString &text, qsizetype from = 0)
{
    QStringList lines;
    for (QString piece : text.mid(from).split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts)) {
        piece.remove(QStringLiteral("\033[K"));
        if (piece.startsWith(u'['))
            lines << piece;
    }
    return lines;
}

TEST_F(ApplyProgram, TheStatusLineNamesTheShopUnderWayAndFitsTheTerminalAsItIsResized)
{
    const TestShop shop = makeTestShop(true, 150, 8, 501);
    SavedSelection news;
    news.nodes = {NodeRef::byName(QStringLiteral("NEWSPAPERS"))};
    const QString file = writeSelection(QStringLiteral("news.json"), news);
    // One of the newspapers held by another transaction: the shop's change waits for it.
    TFDConnection locker;
    connect(locker, shop.database());
    locker.StartTransaction();
    TFDQuery hold(locker);
    hold.setSQL(QStringLiteral("update TBL_PRODUCTS set VAT_ID = VAT_ID where SID = (select min(SID) from "
                               "TBL_PRODUCTS where DEPT_ID = %1)")
                    .arg(shop.summary.newspapersDeptId));
    hold.ExecSQL();

    TerminalProgram p(
        program,
        {QStringLiteral("--selection"), file, QStringLiteral("--lock-timeout"), QStringLiteral("60"), shop.database()},
        folder.path(), 120);
    ASSERT_TRUE(p.started());
    const QString underWay = QStringLiteral("under way: ") + shop.database();
    ASSERT_TRUE(p.readUntil([&](const QString &t) { return t.contains(underWay); }, 60000)) << p.text().toStdString();
    for (const QString &line : statusLines(p.text())) {
        EXPECT_LE(line.size(), 119) << line.toStdString();
        EXPECT_TRUE(line.startsWith(QStringLiteral("[0/1] "))) << line.toStdString();
    }
    EXPECT_TRUE(statusLines(p.text()).last().endsWith(QStringLiteral("1 running \u00b7 ") + underWay))
        << p.text().toStdString();

    // Narrower than the name: the status line gives the name up, and is drawn again at once.
    const qsizetype resizedAt = p.text().size();
    p.resize(30);
    ASSERT_TRUE(p.readUntil([&](const QString &t) { return !statusLines(t, resizedAt).isEmpty(); }, 500))
        << "not drawn again at once: " << p.text().mid(resizedAt).toStdString();
    for (const QString &line : statusLines(p.text(), resizedAt)) {
        EXPECT_LE(line.size(), 29) << line.toStdString();
        EXPECT_EQ(line, QStringLiteral("[0/1] 1 running")) << line.toStdString();
    }

    hold.Close();
    locker.Rollback();
    ASSERT_TRUE(p.readUntil([](const QString &t) { return t.contains(QStringLiteral("1 shop in ")); }, 120000))
        << p.text().toStdString();
    EXPECT_EQ(p.exitCode(), 0) << p.text().toStdString();
    EXPECT_TRUE(p.text().contains(shop.database() + QStringLiteral(": done: "))) << p.text().toStdString();
    EXPECT_TRUE(p.text().contains(QStringLiteral("1 shop in "))) << p.text().toStdString();
    EXPECT_FALSE(p.text().contains(QStringLiteral("Needs action"))) << p.text().toStdString();
}

}   // namespace
