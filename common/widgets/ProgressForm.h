#pragma once
// TProgressForm: a modal window in the program's style (borderless, the banner's colour, Segoe
// UI) that shows how far a long piece of work has come, "1,234 of 5,678 statements" above a bar,
// while the work runs on a thread of its own. The window thread's message loop keeps running
// (the window looks at the work every 25 ms and shows its count ten times a second), so the
// program stays painted and answers the window system; being modal, the window keeps every click
// and key from the program's other windows. It has no Cancel: the work is never left half-done from the window. Escape,
// Alt+F4 and a close from the window system are refused; the window closes itself when the work ends.

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <atomic>
#include <functional>

class QLabel;
class QProgressBar;
class QTimer;

class TProgressForm : public QDialog {
    Q_OBJECT
public:
    // caption: what runs ("Changing the VAT codes"), also the window's title; unit: what is
    // counted ("statements").
    TProgressForm(const QString &caption, const QString &unit, QWidget *parent = nullptr);
    ~TProgressForm() override;

    // How far the work has come; may be called from any thread. Shown at the next poll.
    void report(qint64 done, qint64 total);

    // Runs work on a new thread while this window is shown modally; returns when the work has
    // ended, and raises what it raised. Should the message loop be told to end meanwhile (the
    // program ends), the call still waits for the work to end.
    void runWhileShown(const std::function<void()> &work);

    // The count as shown: "1,234 of 5,678 statements" ("Preparing ..." before the first report).
    QString countText() const;
    bool running() const { return m_running; }
    // The longest time the message loop did not run while the window was up (the longest gap
    // between two of its reads beyond their interval), in ms.
    qint64 longestPauseMs() const { return m_longestPauseMs; }

    QLabel *lbCaption = nullptr;   // the caption in the banner's colour
    QLabel *lbCount = nullptr;
    QProgressBar *pbProgress = nullptr;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

public slots:
    void reject() override;   // Escape: nothing

private:
    void poll();

    QString m_unit;
    QTimer *m_poll;
    std::atomic<qint64> m_done{0};
    std::atomic<qint64> m_total{-1};
    std::atomic<bool> m_workEnded{false};
    bool m_running = false;
    bool m_ending = false;
    QElapsedTimer m_sincePoll;
    int m_polls = 0;
    qint64 m_longestPauseMs = 0;
};
