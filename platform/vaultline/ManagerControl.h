/*
 * Declares the backup-manager and transfer controls with their dispatch ids. The manager's
 * autoStart is always true, so its list fills on first show; the transfer starts by itself only
 * when AutoStart is 1. Both share ModalResult 232, but the same number can name different
 * properties in the two classes, so ids are read per class.
 */
#pragma once
// The backup-manager control: lists the backups under the database's "Backups" folders.

#include "VaultlineControl.h"

class QPlainTextEdit;
class QTreeWidget;

namespace vaultline {

class ManagerControl : public VaultlineControl {
    Q_OBJECT
public:
    // BackupClient is defined as a property but not read by the manager's own code.
    enum DispId : qint32 {
        BackupClient = 229,
        LocalDBPath = 230,
        RemoteDBPath = 231,
        ModalResult = 232,
        Refresh = 233
    };
    ManagerControl();

protected:
    bool autoStart() const override { return true; }
    void startJob() override { refresh(); }

private:
    void refresh();
    QTreeWidget *m_list;
};

class TransferControl : public VaultlineControl {
    Q_OBJECT
public:
    enum DispId : qint32 {
        BackupClient = 229,
        TransferFileName = 230,
        ModalResult = 232,
        RemoteFileName = 233,
        RemoteHost = 234,
        RemoteUser = 235,
        RemotePass = 236,
        BackupMode = 237,
        RemoteDBPath = 238,
        AutoStart = 239
    };
    TransferControl();

protected:
    bool autoStart() const override { return intProperty(AutoStart) == 1; }
    void startJob() override;

private:
    QPlainTextEdit *m_lines;
    // Set on the first startJob so that the transfer runs once.
    bool m_started = false;
};

}   // namespace vaultline
