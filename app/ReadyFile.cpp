#include "ReadyFile.h"

#include "ProcessMemory.h"
#include "fmMain.h"
#include "uLog.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QFile>
#include <QTableView>
#include <QTimer>
#include <chrono>

namespace {

// Waits for the grid's first paint, then for the message loop to be idle, then reports.
class TReadyWatch : public QObject {
public:
    TReadyWatch(TfmMain &mainWindow, QString path) : QObject(&mainWindow), m_main(mainWindow), m_path(std::move(path))
    {
        mainWindow.lb->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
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
        const int rows = m_main.lb->model() ? m_main.lb->model()->rowCount() : 0;
        QFile file(m_path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(readyLine(now.count(), peakResidentKb(), rows).toUtf8());
            file.close();
        } else {
            writeLog(QStringLiteral("The ready file %1 could not be written: %2").arg(m_path, file.errorString()));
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

QString readyLine(qint64 monotonicMicroseconds, qint64 peakKb, int rows)
{
    return QStringLiteral("ready %1 %2 %3\n").arg(monotonicMicroseconds).arg(peakKb).arg(rows);
}
