/*
 * Hosts the backup component's controls in a frameless modal dialog and runs backups, restores,
 * the manager, transfers for review and sweeps through them. Each TBackup operation creates one
 * control with Hosted, sets its properties and calls showModal. The dialog's timer polls the
 * control's ModalResult every 100 ms and closes the dialog with the first settled non-zero value.
 * An error raised while polling is stored and rethrown by showModal once exec returns. File names
 * follow the daily layout of BackupNames.h unless the caller names one or the mode picks the
 * SQL-update or month-end folder.
 */
#include "uBackup.h"

#include "BackupFiles.h"
#include "OutputFile.h"

#include "AdvDialogs.h"
#include "BackupNames.h"
#include "Clock.h"
#include "Com.h"
#include "Errors.h"
#include "Vaultline_TLB.h"
#include "uLocations.h"
#include "uUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <cmath>
#include <functional>

namespace {

// Hosting steps 1 to 4 on construction and step 8 on destruction, so that the control is
// freed and its field null again however the operation ends.
template <class Control>
class Hosted {
public:
    // Resizing the form to the control's natural size recentres it through resizeEvent. The poll
    // timer starts last, after the control has been adopted.
    Hosted(TBackupForm *form, Control *&field, bool ownedByForm) : m_form(form), m_field(field)
    {
        // With ownedByForm, the form is the control's Qt parent from the start. Otherwise the
        // control has no parent until adoptInto.
        field = new Control(ownedByForm ? form : nullptr);
        const QSize size = field->naturalSize();
        m_form->resize(size);
        field->adoptInto(m_form);
        m_form->Timer1->start();
    }
    // The timer stops first so no further poll runs. The owner's field is nulled before the
    // delete, so the field is already null while the control is released and freed.
    ~Hosted()
    {
        m_form->Timer1->stop();
        Control *control = m_field;
        m_field = nullptr;
        if (control) {
            control->releaseFromHost();
            delete control;
        }
    }
    Hosted(const Hosted &) = delete;
    Hosted &operator=(const Hosted &) = delete;

    // Reads through the referenced field, so it follows any change the owner makes to that field.
    Control *operator->() const { return m_field; }

private:
    TBackupForm *m_form;
    // A reference to the owner's field, so nulling it here nulls the owner's pointer.
    Control *&m_field;
};

// Only '/' counts as a separator here. '/data/shop.fdb' gives '/data/', and a path without a slash
// gives an empty folder.
QString folderOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

// A folder for backups of the database at localDBPath, made when it is missing no more readable
// than the database (as the component makes the folders it writes into); when it cannot be made,
// the component says why once it tries to write there.
QString backupFolder(const QString &folder, const QString &localDBPath)
{
    // Adds the trailing '/' that callers append file names to: 'Backups/MonthEnd' becomes
    // 'Backups/MonthEnd/'.
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    if (!QFileInfo(path).isDir()) {
        // Any failure to create the folder is dropped here, and the path is returned regardless.
        try {
            vaultline::makeBackupFolder(path, vaultline::backupAccessOf(localDBPath));
        } catch (const std::exception &) {
        }
    }
    return path;
}

QString dailyName(const QString &folder, const QString &localDBPath)
{
    // Now() is read once for the folder date and again for the name, so around midnight the name
    // can belong to the day after its folder.
    const QString path = backupFolder(dailyBackupFolder(folder, Now().date()), localDBPath);
    return path + dailyBackupFileName(Now());
}

// Size in bytes of a file, -1 when it is missing.
qint64 fileSize(const QString &path)
{
    const QFileInfo info(path);
    // Directories and missing paths both give -1.
    return info.isFile() ? info.size() : -1;
}

QString megabytes(double value)
{
    // The value is scaled by 10000 and rounded for formatAmount: 12.345678 becomes 123457.
    return formatAmount(2, true, false, static_cast<qint64>(std::llround(value * 10000.0)));
}

}   // namespace

QDateTime dateTimeZero()
{
    // The zero of the OLE automation date. It is passed wherever no month-end date applies.
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
}

QString backupFileNameFor(TBackupClient backupClient, TBackupMode backupMode, const QString &localDBPath,
                          const QString &backupFileName, qint32 sqlVersion, const QDateTime &monthEndDate)
{
    // Only bcOxbury honours a caller-given name or the SQL-update and month-end folders. Every
    // other client or mode falls through to a daily name.
    const QString d = folderOf(localDBPath);
    if (backupClient == bcOxbury) {
        if (!backupFileName.isEmpty())
            return backupFileName;
        // For example, SQL version 57 gives '<folder>Backups/SQLUpdates/DBVer57'.
        if (backupMode == bmSqlUpdate)
            return backupFolder(d + QStringLiteral("Backups/SQLUpdates"), localDBPath) + QStringLiteral("DBVer")
                + QString::number(sqlVersion);
        if (backupMode == bmMonthEnd)
            return backupFolder(d + QStringLiteral("Backups/MonthEnd"), localDBPath)
                + monthEndDate.toString(QStringLiteral("yyyy-MM"));
    }
    return dailyName(d, localDBPath);
}

// ---------------------------------------------------------------------------------------------

TBackupForm::TBackupForm(QWidget *owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("BackupForm"));
    setWindowTitle(QStringLiteral("BackupForm"));
    setModal(true);
    resize(410, 251);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // The timer works as a one-shot: each pass of Timer1Timer stops it and restarts it only to
    // keep waiting.
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &TBackupForm::Timer1Timer);
}

void TBackupForm::Timer1Timer()
{
    // Stopped at once so a slow property read cannot queue overlapping polls. Every path that
    // keeps waiting restarts it.
    Timer1->stop();
    if (!Backup)
        return;
    // No error may leave through the event loop: the operation rethrows it when the window
    // has closed.
    try {
        std::function<qint32()> modalResult;
        // Asks the first hosted control found. Each operation's Hosted clears its field when it
        // ends.
        if (Backup->bb)
            modalResult = [c = Backup->bb] { return c->ModalResult(); };
        else if (Backup->br)
            modalResult = [c = Backup->br] { return c->ModalResult(); };
        else if (Backup->bm)
            modalResult = [c = Backup->bm] { return c->ModalResult(); };
        else if (Backup->bt)
            modalResult = [c = Backup->bt] { return c->ModalResult(); };
        else
            return;
        if (modalResult() == 0) {
            Timer1->start();
            return;
        }
        // The value set is the second read. Should the control have gone back to 0 in between,
        // setting 0 would end nothing and leave the window up with the poll stopped for good:
        // poll on instead.
        const qint32 result = modalResult();
        if (result == 0) {
            Timer1->start();
            return;
        }
        // done() ends exec with this result, which showModal passes back. The callers treat 1 as
        // success.
        done(result);
    } catch (...) {
        // Kept for showModal to rethrow after exec returns. The -1 result closes the window as a
        // failure.
        m_pollError = std::current_exception();
        done(-1);
    }
}

int TBackupForm::showModal()
{
    // Cleared first so an error from an earlier run is never rethrown.
    m_pollError = nullptr;
    const int result = exec();
    if (m_pollError) {
        // Cleared before the rethrow so the form is ready for the next operation.
        auto error = m_pollError;
        m_pollError = nullptr;
        std::rethrow_exception(error);
    }
    return result;
}

void TBackupForm::reject()
{
    // Escape and the window manager's close button land here. They would end the wait while the
    // control still works: only the poll ends it (done() does not come this way).
}

void TBackupForm::FormResize()
{
    // Centred on the screen again after every change of size.
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // With no screen at all, the position is left alone.
    if (!screen)
        return;
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void TBackupForm::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // Every direct child control is stretched over the whole form, so the hosted control always
    // fills it.
    for (auto *control : findChildren<TOleControl *>(Qt::FindDirectChildrenOnly))
        control->setGeometry(rect());
    FormResize();
}

void TBackupForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormResize();
}

// ---------------------------------------------------------------------------------------------

TBackup::TBackup(bool /*isVisible*/)
{
    // Joins COM for this thread, and m_comJoined tells the destructor to leave it again. The
    // default constructor below neither joins COM nor makes a form.
    CoInitialize(nullptr);
    m_comJoined = true;
    f = new TBackupForm(nullptr);
    // The form's poll reaches the hosted control through this back pointer.
    f->Backup = this;
}

TBackup::TBackup() = default;

TBackup::~TBackup()
{
    delete f;   // with a control an error left in it
    f = nullptr;
    if (m_comJoined)
        CoUninitialize();
}

bool TBackup::Backup(TBackupClient backupClient, TBackupMode backupMode, const QString &remoteDBPath,
                     const QString &localDBPath, QString &backupFileName, bool canClearLiveSales, qint32 sqlVersion,
                     const QDateTime &monthEndDate, bool autoMode, qint32 extBackupMethod,
                     const QString &extBackupCommand)
{
    // Passing true makes the form own the backup control. The other operations pass false.
    Hosted<TFmBackupBackup> control(f, bb, true);
    control->setBackupClient(backupClient);
    control->setBackupMode(backupMode);
    control->setRemoteDBPath(remoteDBPath);
    control->setLocalDBPath(localDBPath);
    // The caller's name set here is replaced just below by backupFileNameFor, which keeps it only
    // for bcOxbury.
    control->setBackupFileName(backupFileName);
    control->setExternalBackupMethod(extBackupMethod);
    control->setExternalBackupCommand(extBackupCommand);
    control->setBackupFileName(
        backupFileNameFor(backupClient, backupMode, localDBPath, backupFileName, sqlVersion, monthEndDate));
    control->setAllowClearLiveSales(canClearLiveSales ? 1 : 0);
    // SQL updates always start by themselves, whatever autoMode says.
    control->setAutoStart(autoMode || backupMode == bmSqlUpdate ? 1 : 0);

    // Cleared before the run so a success never reports an old error.
    m_lastBackupError.clear();
    const int result = f->showModal();
    // On any result but 1 the caller's name is emptied, so backupFileName is meaningful only after
    // success.
    backupFileName = result == 1 ? control->BackupFileName() : QString();
    if (result != 1) {
        // The component's window shows why only for a moment before the poll closes it.
        try {
            m_lastBackupError = control->ErrorText();
        } catch (const EOleException &) {
            m_lastBackupError.clear();
        }
    }
    return result == 1;
}

bool TBackup::Restore(TBackupClient backupClient, const QString &localDBPath, QString &backupFileName, bool autoMode)
{
    Hosted<TFmBackupRestore> control(f, br, false);
    control->setBackupClient(backupClient);
    control->setLocalDBPath(localDBPath);
    control->setAutoStart(autoMode ? 1 : 0);
    if (autoMode)
        control->setBackupFileName(backupFileName);
    else
        control->FormShow();

    const int result = f->showModal();
    // Read back even when the restore failed, so the caller's name can change on failure too.
    backupFileName = control->BackupFileName();
    return result == 1;
}

void TBackup::Manager(TBackupClient backupClient, const QString &remoteDBPath, const QString &localDBPath)
{
    // Errors are shown to the user rather than thrown. Hosted sits inside the try, so the control
    // is already freed when a handler runs.
    try {
        Hosted<TFmBackupManager> control(f, bm, false);
        control->setBackupClient(backupClient);
        control->setRemoteDBPath(remoteDBPath);
        control->setLocalDBPath(localDBPath);
        f->showModal();
    } catch (const PlimsollError &e) {
        ShowError(e.message());
    } catch (const std::exception &e) {
        ShowError(QString::fromUtf8(e.what()));
    }
}

bool TBackup::SendDataForReview(TBackupClient backupClient, TBackupMode backupMode, const QString &remoteDBPath,
                                const QString &localDBPath, const QString &host, const QString &user,
                                const QString &pass)
{
    QString fileName;
    // bmSendFiles sends the database file itself. Any other mode first makes a bmRequest backup
    // and sends that file.
    if (backupMode == bmSendFiles) {
        fileName = localDBPath;
    } else if (!Backup(bcOxbury, bmRequest, remoteDBPath, localDBPath, fileName, false, 0, dateTimeZero(), true, 0,
                       QString())) {
        fileName.clear();
    }
    // With nothing to send, the call ends without a message.
    if (fileName.isEmpty())
        return false;

    Hosted<TFmBackupTransfer> control(f, bt, false);
    control->setBackupClient(backupClient);
    control->setBackupMode(backupMode);
    control->setRemoteDBPath(remoteDBPath);
    control->setTransferFileName(fileName);
    control->setRemoteFileName(QString());
    control->setRemoteHost(host);
    control->setRemoteUser(user);
    control->setRemotePass(pass);
    // The transfer always starts without user action.
    control->setAutoStart(1);

    const int result = f->showModal();
    if (result == 1)
        ShowInfo(QStringLiteral("Data successfully transferred for review."));
    else
        ShowError(QStringLiteral("Data could NOT be transferred for review."));
    return result == 1;
}

bool TBackup::Sweep(TBackupClient backupClient, const QString &remoteDBPath, const QString &localDBPath, bool autoStart)
{
    // 6 is the Windows IDYES result. Any other answer cancels the sweep.
    if (!autoStart
        && AskYesNo(QStringLiteral("Are you sure to start the database compression?\r\n"
                                   "Depending on the database and machine speed this might take a while."))
            != 6)
        return false;

    // Measured before the backup so the rate compares the size before the sweep with the size
    // after the restore.
    const qint64 oldSize = fileSize(localDBPath);
    QString tempName = tempFileName(tempFolder(true), QStringLiteral(".tmp"));

    bool ok = Backup(backupClient, bmStandard, remoteDBPath, localDBPath, tempName, false, 0, dateTimeZero(), true, 0,
                     QString());
    if (ok)
        ok = Restore(backupClient, localDBPath, tempName, true);

    if (ok) {
        const qint64 newSize = fileSize(localDBPath);
        if (!autoStart) {
            // An empty or missing original has no rate to speak of.
            const double rate = oldSize > 0 ? 100.0 - double(newSize) / double(oldSize) * 100.0 : 0.0;
            ShowInfo(QStringLiteral("Database compression successful.\r\n\r\nOld size: ")
                     + megabytes(oldSize / 1048576.0) + QStringLiteral("MB\r\n") + QStringLiteral("New size: ")
                     + megabytes(newSize / 1048576.0) + QStringLiteral("MB\r\n") + QStringLiteral("Compression Rate: ")
                     + megabytes(rate) + QStringLiteral("%"));
        }
    } else {
        ShowWarning(
            QStringLiteral("Unfortunately the database compression was NOT successful.\r\n"
                           "Check the Vaultline.log for more information."));
    }
    // A failed Backup empties tempName, so then nothing is removed. After a restore, the name is
    // whatever the restore control reported.
    if (!tempName.isEmpty())
        removeFile(tempName);
    return ok;
}
