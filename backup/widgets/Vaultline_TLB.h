/*
 * Declares the class and interface ids of four backup controls and thin wrappers around them. Each
 * wrapper passes its class id and owner widget to TOleControl, and each setter or getter forwards
 * one automation property by its dispatch id. Callers set the properties, show the control, and
 * poll ModalResult until it turns non-zero.
 */
#pragma once
// The backup component's controls as this program sees them: class ids, interface ids and the
// dispatch ids of their automation properties. Every call goes through IDispatch by dispatch
// id; the same property has different ids in different controls.

#include "OleControl.h"

#include <QUuid>

namespace Vaultline_TLB {

// Each class id is passed to TOleControl by exactly one wrapper constructor below.
inline const QUuid CLASS_FmBackupBackup{QStringLiteral("{3AD777A5-4D54-4BCC-BCDE-9D9C27D801FC}")};
inline const QUuid CLASS_FmBackupRestore{QStringLiteral("{51E8AD34-DE66-416B-AE7B-99B01A4DDC51}")};
inline const QUuid CLASS_FmBackupManager{QStringLiteral("{448E3582-A289-4A90-8E5C-DB8E42B17D0F}")};
inline const QUuid CLASS_FmBackupTransfer{QStringLiteral("{6D5A11AD-F6B2-4402-ABC0-2396C71FAE95}")};

inline const QUuid IID_IFmBackupBackup{QStringLiteral("{9A3495D8-31EF-4559-B7BA-BFF06DE2DE39}")};
inline const QUuid IID_IFmBackupRestore{QStringLiteral("{91569B92-A56D-4641-BAA8-792C21A07815}")};
inline const QUuid IID_IFmBackupManager{QStringLiteral("{C28C7DE9-3F05-40AD-A09A-DC3CDC18739C}")};
inline const QUuid IID_IFmBackupTransfer{QStringLiteral("{9FE39EA5-B43B-41E8-B7A8-34F3BA871C34}")};

// The restore control's FormShow method: the id the component exports it under.
inline constexpr qint32 DISPID_Restore_FormShow = 235;
// The backup control's reason for a failed job: the id the component exports it under.
inline constexpr qint32 DISPID_Backup_ErrorText = 239;

}   // namespace Vaultline_TLB

// Wraps the backup control. Property 234 is written before the job and read after it, which is how
// the chosen file name comes back to the caller.
class TFmBackupBackup : public TOleControl {
    Q_OBJECT
public:
    explicit TFmBackupBackup(QWidget *owner) : TOleControl(Vaultline_TLB::CLASS_FmBackupBackup, owner) {}
    // Stays 0 while the job runs. The form's poll closes the window on the first settled non-zero
    // value, and TBackup::Backup treats 1 as success.
    qint32 ModalResult() { return getIntegerProperty(229); }
    void setBackupClient(qint32 v) { setIntegerProperty(230, v); }
    void setBackupMode(qint32 v) { setIntegerProperty(231, v); }
    void setRemoteDBPath(const QString &v) { setTextProperty(232, v); }
    void setLocalDBPath(const QString &v) { setTextProperty(233, v); }
    void setBackupFileName(const QString &v) { setTextProperty(234, v); }
    QString BackupFileName() { return getStringProperty(234); }
    void setAllowClearLiveSales(qint32 v) { setIntegerProperty(235, v); }
    // Non-zero starts the job without user action. TBackup::Backup sets it for automatic runs and
    // always for SQL updates.
    void setAutoStart(qint32 v) { setIntegerProperty(236, v); }
    void setExternalBackupMethod(qint32 v) { setIntegerProperty(237, v); }
    void setExternalBackupCommand(const QString &v) { setTextProperty(238, v); }
    // Why the job failed (the component's own addition, read only).
    QString ErrorText() { return getStringProperty(Vaultline_TLB::DISPID_Backup_ErrorText); }
};

// Wraps the restore control. Its ModalResult is id 232, where the backup control uses 229.
class TFmBackupRestore : public TOleControl {
    Q_OBJECT
public:
    explicit TFmBackupRestore(QWidget *owner) : TOleControl(Vaultline_TLB::CLASS_FmBackupRestore, owner) {}
    void setAutoStart(qint32 v) { setIntegerProperty(230, v); }
    void setLocalDBPath(const QString &v) { setTextProperty(231, v); }
    qint32 ModalResult() { return getIntegerProperty(232); }
    void setBackupClient(qint32 v) { setIntegerProperty(233, v); }
    // TBackup::Restore writes it only in automatic mode and reads it back after the window closes
    // either way.
    void setBackupFileName(const QString &v) { setTextProperty(234, v); }
    QString BackupFileName() { return getStringProperty(234); }
    // Invokes a method rather than setting a property. TBackup::Restore calls it only when not in
    // automatic mode.
    void FormShow() { invoke(Vaultline_TLB::DISPID_Restore_FormShow); }
};

// Wraps the manager control. TBackup::Manager sets its client and paths and shows it, without an
// auto-start property.
class TFmBackupManager : public TOleControl {
    Q_OBJECT
public:
    explicit TFmBackupManager(QWidget *owner) : TOleControl(Vaultline_TLB::CLASS_FmBackupManager, owner) {}
    void setBackupClient(qint32 v) { setIntegerProperty(229, v); }
    void setLocalDBPath(const QString &v) { setTextProperty(230, v); }
    void setRemoteDBPath(const QString &v) { setTextProperty(231, v); }
    qint32 ModalResult() { return getIntegerProperty(232); }
};

// Wraps the transfer control. Its AutoStart uses id 239, the id the backup control uses for
// ErrorText.
class TFmBackupTransfer : public TOleControl {
    Q_OBJECT
public:
    explicit TFmBackupTransfer(QWidget *owner) : TOleControl(Vaultline_TLB::CLASS_FmBackupTransfer, owner) {}
    void setBackupClient(qint32 v) { setIntegerProperty(229, v); }
    void setTransferFileName(const QString &v) { setTextProperty(230, v); }
    qint32 ModalResult() { return getIntegerProperty(232); }
    void setRemoteFileName(const QString &v) { setTextProperty(233, v); }
    void setRemoteHost(const QString &v) { setTextProperty(234, v); }
    void setRemoteUser(const QString &v) { setTextProperty(235, v); }
    void setRemotePass(const QString &v) { setTextProperty(236, v); }
    void setBackupMode(qint32 v) { setIntegerProperty(237, v); }
    void setRemoteDBPath(const QString &v) { setTextProperty(238, v); }
    void setAutoStart(qint32 v) { setIntegerProperty(239, v); }
};
