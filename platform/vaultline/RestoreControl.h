#pragma once
// The restore control: restores a backup over LocalDBPath. The backup is first restored into a
// scratch database beside the target, so that an unreadable backup never costs the database;
// only then is the target replaced (which the service refuses while the database is in use).

#include "VaultlineControl.h"

#include <QPointer>
#include <memory>

class QLineEdit;

namespace vaultline {

class ServiceJob;

class RestoreControl : public VaultlineControl {
    Q_OBJECT
public:
    enum DispId : qint32 {
        AutoStart = 230,
        LocalDBPath = 231,
        ModalResult = 232,
        BackupClient = 233,
        BackupFileName = 234,
        FormShow = 235
    };
    RestoreControl();
    ~RestoreControl() override;

protected:
    bool autoStart() const override { return intProperty(AutoStart) == 1; }
    void startJob() override;

private:
    void formShow();
    void scratchFinished(bool ok, const QString &error);
    void replaceFinished(bool ok, const QString &error);
    void fail(const QString &error);
    void cancelClicked();

    QLineEdit *m_fileEdit;
    std::unique_ptr<JobView> m_view;
    QPointer<ServiceJob> m_job;
    bool m_started = false;
    QString m_file;
    QString m_target;
    QString m_scratch;
    QString m_logFolder;
};

}   // namespace vaultline
