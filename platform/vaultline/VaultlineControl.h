#pragma once
// Common ground of the component's four controls: automation properties by dispatch id with
// their kinds, ModalResult, methods, and the component's log "Vaultline.log".

#include "ComApi.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>

class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vaultline {

class VaultlineControl : public QWidget, public com::IDispatchObject {
    Q_OBJECT
public:
    VaultlineControl(QUuid interfaceId, qint32 modalResultId);

    com::HRESULT getProperty(qint32 dispId, com::Variant *result) override;
    com::HRESULT putProperty(qint32 dispId, const com::Variant &value) override;
    com::HRESULT invoke(qint32 dispId, const QList<com::Variant> &args, com::Variant *result) override;
    QString errorText() const override { return m_errorText; }
    QUuid interfaceId() const override { return m_interfaceId; }
    QWidget *widget() override { return this; }
    void release() override { delete this; }

    qint32 modalResult() const { return m_modalResult; }

protected:
    enum class Kind { Integer, Text };
    void defineProperty(qint32 dispId, Kind kind);
    // A property the control sets and the client only reads; a put is "Member not found".
    void defineReadOnlyProperty(qint32 dispId, Kind kind);
    void defineMethod(qint32 dispId, std::function<void()> method);
    qint32 intProperty(qint32 dispId) const;
    QString textProperty(qint32 dispId) const;
    void setTextProperty(qint32 dispId, const QString &text);

    // 0 while a job runs; 1 success, 2 failure or cancel.
    void setModalResult(qint32 result) { m_modalResult = result; }

    // Started once, when the control is first shown with AutoStart 1.
    virtual bool autoStart() const = 0;
    virtual void startJob() = 0;
    void showEvent(QShowEvent *event) override;

private:
    QUuid m_interfaceId;
    qint32 m_modalResultId;
    qint32 m_modalResult = 0;
    QHash<qint32, Kind> m_kinds;
    QSet<qint32> m_readOnly;
    QHash<qint32, com::Variant> m_values;
    QHash<qint32, std::function<void()>> m_methods;
    QString m_errorText;
    bool m_shownOnce = false;
};

// The job view of the backup and restore controls, added below what the owner's layout holds: a
// progress bar, the service's lines, and Start and Cancel at the right. The control keeps one and
// speaks to its widgets through it.
class JobView {
public:
    JobView(QWidget *owner, QVBoxLayout *layout);

    QPushButton *startButton() const { return m_start; }
    QPushButton *cancelButton() const { return m_cancel; }

    void addLine(const QString &text);
    void disableStart();      // a job runs once
    void busy();              // the bar runs without an end
    void finished(bool ok);   // the bar full, or empty
    void setCancelEnabled(bool enabled);
    void offerClose();   // Cancel becomes Close once the job has succeeded

private:
    QProgressBar *m_progress;
    QPlainTextEdit *m_lines;
    QPushButton *m_start;
    QPushButton *m_cancel;
};

// The "Backups" folder beside a database (a local path, or the path part of "host:path"),
// ending in "/".
QString backupsFolderOf(const QString &database);

// Appends one line, stamped with the local time, to "Vaultline.log" in folder (created when
// missing; the system's temporary folder when it cannot be). Errors are swallowed: the log never
// stops a job.
void writeVaultlineLog(const QString &folder, const QString &text);

// The path of the log a line for folder goes to.
QString vaultlineLogPath(const QString &folder);

}   // namespace vaultline
