/*
 * When PLIMSOLL_READY_FILE names a file, a TReadyWatch waits for the grid's first paint and then
 * for the events already queued to finish. It then writes one ready line to the file: monotonic
 * microseconds, peak resident kilobytes and grid rows. Afterwards it asks the main window to end.
 */
#include "ReadyFile.h"

#include "OutputFile.h"
#include "ProcessMemory.h"
#include "fmMain.h"
#include "uLog.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QTableView>
#include <QTimer>
#include <chrono>

namespace {

// Waits for the grid's first paint, then for the message loop to be idle, then reports.
class TReadyWatch : public QObject {
public:
    // The main window is the parent and deletes the watch. The filter sits on the grid's viewport,
    // which is where the grid is painted.
    TReadyWatch(TfmMain &mainWindow, QString path) : QObject(&mainWindow), m_main(mainWindow), m_path(std::move(path))
    {
        mainWindow.lb->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only the first paint counts; removing the filter there means later paints pass it by.
        if (event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            watched->removeEventFilter(this);
            // A zero timer runs once the events queued so far (this paint's end included) are done.
            QTimer::singleShot(0, this, [this] { report(); });
        }
        return false;
    }

private:
    void report()
    {
        const auto now =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
        // A grid without a model counts as 0 rows.
        const int rows = m_main.lb->model() ? m_main.lb->model()->rowCount() : 0;
        try {
            replaceFile(m_path, readyLine(now.count(), peakResidentKb(), rows).toUtf8(), 0644,
                        QStringLiteral("The ready file"));
        } catch (const EInOutError &e) {
            // A ready file that cannot be written is only logged; the program ends all the same.
            writeLog(e.message());
        }
        m_main.requestEnd(QStringLiteral("Ready file written"));
    }

    TfmMain &m_main;
    QString m_path;
    bool m_painted = false;
};

}   // namespace

QString readyFilePath()
{
    return qEnvironmentVariable("PLIMSOLL_READY_FILE");
}

void reportReadyWhenShown(TfmMain &mainWindow)
{
    QString path = readyFilePath();
    if (!path.isEmpty())
        new TReadyWatch(mainWindow, std::move(path));
}

// For example, 1234567 µs, 51200 kB and 42 rows give "ready 1234567 51200 42" followed by a
// newline.
QString readyLine(qint64 monotonicMicroseconds, qint64 peakKb, int rows)
{
    return QStringLiteral("ready %1 %2 %3\n").arg(monotonicMicroseconds).arg(peakKb).arg(rows);
}
