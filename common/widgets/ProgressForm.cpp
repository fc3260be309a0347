#include "ProgressForm.h"

#include "MessageForm.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <thread>

namespace {

// The banner's colour RGB(0, 64, 128) over the dialogs' dark face, white text.
const char *const kProgressStyle =
    "TProgressForm { background-color: white; }"
    "QLabel#lbCaption { background-color: rgb(0, 64, 128); color: white; padding-left: 12px; }"
    "QFrame#pnBody { background-color: rgb(66, 69, 66); }"
    "QLabel#lbCount { color: white; background: transparent; }";

constexpr int kPollMs = 25;
// The count and the bar are redrawn at every fourth read: ten times a second is plenty to the eye,
// and the drawing stays off the processor the work needs.
constexpr int kPollsPerDisplay = 4;

}   // namespace

TProgressForm::TProgressForm(const QString &caption, const QString &unit, QWidget *parent)
    : QDialog(parent), m_unit(unit)
{
    setObjectName(QStringLiteral("TProgressForm"));
    setWindowTitle(caption);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowModality(Qt::ApplicationModal);
    setFont(designFont(13));
    setStyleSheet(QLatin1String(kProgressStyle));
    setFixedSize(420, 150);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);
    lbCaption = new QLabel(caption, this);
    lbCaption->setObjectName(QStringLiteral("lbCaption"));
    lbCaption->setTextFormat(Qt::PlainText);
    lbCaption->setFont(designFont(19));
    lbCaption->setFixedHeight(40);
    outer->addWidget(lbCaption);

    auto *body = new QFrame(this);
    body->setObjectName(QStringLiteral("pnBody"));
    outer->addWidget(body, 1);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 14, 16, 18);
    column->setSpacing(10);
    lbCount = new QLabel(body);
    lbCount->setObjectName(QStringLiteral("lbCount"));
    lbCount->setTextFormat(Qt::PlainText);
    lbCount->setFont(designFont(13));
    column->addWidget(lbCount);
    pbProgress = new QProgressBar(body);
    pbProgress->setObjectName(QStringLiteral("pbProgress"));
    pbProgress->setTextVisible(false);
    pbProgress->setRange(0, 0);   // moving until the first count arrives
    column->addWidget(pbProgress);

    m_poll = new QTimer(this);
    m_poll->setInterval(kPollMs);
    connect(m_poll, &QTimer::timeout, this, &TProgressForm::poll);
    poll();

    const QWidget *over = parent ? parent->window() : nullptr;
    const QRect area = over && over->isVisible() ? over->frameGeometry()
        : QGuiApplication::primaryScreen()       ? QGuiApplication::primaryScreen()->geometry()
                                                 : QRect(0, 0, 1024, 768);
    move(area.center() - rect().center());
}

TProgressForm::~TProgressForm() = default;

void TProgressForm::report(qint64 done, qint64 total)
{
    m_total.store(total, std::memory_order_relaxed);
    m_done.store(done, std::memory_order_relaxed);
}

QString TProgressForm::countText() const
{
    const qint64 total = m_total.load(std::memory_order_relaxed);
    if (total < 0)
        return QStringLiteral("Preparing ...");
    const QLocale locale;
    return QStringLiteral("%1 of %2 %3")
        .arg(locale.toString(std::min(m_done.load(std::memory_order_relaxed), total)), locale.toString(total), m_unit);
}

void TProgressForm::poll()
{
    if (m_running && m_sincePoll.isValid())
        m_longestPauseMs = std::max(m_longestPauseMs, m_sincePoll.elapsed() - kPollMs);
    m_sincePoll.start();
    const bool ended = m_running && m_workEnded.load(std::memory_order_acquire);
    if (m_running && !ended && ++m_polls % kPollsPerDisplay != 0)
        return;
    const QString count = countText();
    if (lbCount->text() != count)
        lbCount->setText(count);
    const qint64 total = m_total.load(std::memory_order_relaxed);
    if (total > 0) {
        // The bar counts in thousandths: its range is an int.
        pbProgress->setRange(0, 1000);
        pbProgress->setValue(int(std::min<qint64>(m_done.load(std::memory_order_relaxed), total) * 1000 / total));
    } else if (total == 0) {
        pbProgress->setRange(0, 1);
        pbProgress->setValue(1);
    }
    if (ended) {
        m_poll->stop();
        m_ending = true;
        done(QDialog::Accepted);
    }
}

void TProgressForm::runWhileShown(const std::function<void()> &work)
{
    std::exception_ptr error;
    m_workEnded.store(false);
    m_running = true;
    m_longestPauseMs = 0;
    m_sincePoll.invalidate();
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        m_workEnded.store(true, std::memory_order_release);
    });
    m_poll->start();
    exec();
    // Normally the work has ended here. When the program was told to end, the loop stopped early:
    // the work still ends as it would (committed or rolled back) before anything else happens.
    worker.join();
    m_poll->stop();
    m_running = false;
    poll();
    if (error)
        std::rethrow_exception(error);
}

void TProgressForm::keyPressEvent(QKeyEvent *event)
{
    // Escape and Alt+F4 (where no window manager takes it) do nothing.
    event->accept();
}

void TProgressForm::closeEvent(QCloseEvent *event)
{
    if (m_ending || !m_running)
        event->accept();
    else
        event->ignore();
}

void TProgressForm::reject()
{
    // Escape and the window system's close button land here: the work is not left half-done.
}
