/*
 * Holds the automation state shared by every control: per dispatch id, a kind, a current value, a
 * read-only mark and the methods. getProperty, putProperty and invoke serve clients from these
 * tables. ModalResult is handled apart from them under the id each subclass passes in. showEvent
 * runs the subclass's startJob once, after the first show, when autoStart says so. The free
 * functions find the Backups folder and the log path and append log lines. JobView owns no state
 * beyond its four widgets.
 */
#include "VaultlineControl.h"

#include "OutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include "BackupFiles.h"
#include "FbService.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace vaultline {

VaultlineControl::VaultlineControl(QUuid interfaceId, qint32 modalResultId)
    : m_interfaceId(interfaceId), m_modalResultId(modalResultId)
{}

void VaultlineControl::defineProperty(qint32 dispId, Kind kind)
{
    m_kinds.insert(dispId, kind);
    // Every defined property starts with a value: 0 for Integer, a null string for Text.
    m_values.insert(dispId, kind == Kind::Integer ? com::Variant::fromInt(0) : com::Variant::nullString());
}

void VaultlineControl::defineReadOnlyProperty(qint32 dispId, Kind kind)
{
    defineProperty(dispId, kind);
    m_readOnly.insert(dispId);
}

void VaultlineControl::defineMethod(qint32 dispId, std::function<void()> method)
{
    m_methods.insert(dispId, std::move(method));
}

qint32 VaultlineControl::intProperty(qint32 dispId) const
{
    return m_values.value(dispId).intValue();
}

QString VaultlineControl::textProperty(qint32 dispId) const
{
    const com::Variant v = m_values.value(dispId);
    // Any value that is not a string reads as an empty QString.
    return v.isString() ? v.stringValue() : QString();
}

void VaultlineControl::setTextProperty(qint32 dispId, const QString &text)
{
    m_values.insert(dispId, com::Variant::fromString(text));
}

com::HRESULT VaultlineControl::getProperty(qint32 dispId, com::Variant *result)
{
    // The error text is cleared on every call, so errorText describes only the latest call.
    m_errorText.clear();
    if (!result)
        return com::E_POINTER;
    // ModalResult is answered from the member rather than the tables, so a subclass's
    // setModalResult is visible at once without defining the property.
    if (dispId == m_modalResultId) {
        *result = com::Variant::fromInt(m_modalResult);
        return com::S_OK;
    }
    if (!m_kinds.contains(dispId))
        return com::DISP_E_MEMBERNOTFOUND;
    *result = m_values.value(dispId);
    return com::S_OK;
}

com::HRESULT VaultlineControl::putProperty(qint32 dispId, const com::Variant &value)
{
    m_errorText.clear();
    if (dispId == m_modalResultId) {
        // A client may also write ModalResult, but only as an integer.
        if (!value.isInt())
            return com::DISP_E_TYPEMISMATCH;
        m_modalResult = value.intValue();
        return com::S_OK;
    }
    const auto kind = m_kinds.find(dispId);
    // An undefined id and a read-only one both answer "member not found".
    if (kind == m_kinds.end() || m_readOnly.contains(dispId))
        return com::DISP_E_MEMBERNOTFOUND;
    if (*kind == Kind::Integer) {
        if (!value.isInt())
            return com::DISP_E_TYPEMISMATCH;
        m_values.insert(dispId, value);
    } else {
        // An empty variant clears a text property back to a null string instead of being refused.
        if (value.isEmpty())
            m_values.insert(dispId, com::Variant::nullString());
        else if (!value.isString())
            return com::DISP_E_TYPEMISMATCH;
        else
            m_values.insert(dispId, value);
    }
    return com::S_OK;
}

com::HRESULT VaultlineControl::invoke(qint32 dispId, const QList<com::Variant> &args, com::Variant *result)
{
    m_errorText.clear();
    const auto method = m_methods.find(dispId);
    if (method == m_methods.end())
        return com::DISP_E_MEMBERNOTFOUND;
    // Every registered method takes no arguments, so any argument is refused.
    if (!args.isEmpty())
        return com::DISP_E_BADPARAMCOUNT;
    try {
        (*method)();
    } catch (const std::exception &e) {
        // The exception's text is kept for errorText; other exceptions return E_FAIL with no text.
        m_errorText = QString::fromUtf8(e.what());
        return com::E_FAIL;
    } catch (...) {
        return com::E_FAIL;
    }
    if (result)
        *result = com::Variant();
    return com::S_OK;
}

void VaultlineControl::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Later hide and show cycles never start the job again.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    if (autoStart())
        QTimer::singleShot(0, this, [this] { startJob(); });
}

QString backupsFolderOf(const QString &database)
{
    const QString path = routeOf(database).databasePath;
    const QFileInfo info(path);
    QString folder = info.path();
    // "/data/a.fdb" gives "/data" and so "/data/Backups/"; "/a.fdb" gives "/" and so "/Backups/".
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QStringLiteral("Backups/");
}

QString vaultlineLogPath(const QString &folder)
{
    // The backups' folder, made when missing no more readable than the folder of the database
    // (a backup makes it after the database file itself); when it cannot be written, the user's
    // own state folder, never a shared one.
    if (!folder.isEmpty() && !QFileInfo(folder).exists()) {
        try {
            // The access is taken from the folder above the backups folder: "/data/Backups/" is
            // cleaned to "/data/Backups", whose absolute path is "/data". A failure is ignored,
            // and the writability test below then picks the state folder.
            makeBackupFolder(folder, backupAccessOf(QFileInfo(QDir::cleanPath(folder)).absolutePath()));
        } catch (const std::exception &) {
        }
    }
    if (!folder.isEmpty() && QFileInfo(folder).isDir() && QFileInfo(folder).isWritable())
        return QDir(folder).filePath(QStringLiteral("Vaultline.log"));
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, like an unset one.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    const QString own = state + QStringLiteral("/plimsoll/logs");
    try {
        openFolderForWriting(own, true, 0750);
    } catch (const std::exception &) {
        // Writing the log then fails, which loses its line and nothing else.
    }
    return QDir(own).filePath(QStringLiteral("Vaultline.log"));
}

void writeVaultlineLog(const QString &folder, const QString &text)
{
    // Readable by its owner and group alone, and never written through a link put in its place.
    QFile file;
    try {
        TFd fd = openForAppend(vaultlineLogPath(folder), 0640, QStringLiteral("The backup log"));
        // The descriptor passes to QFile, which closes it itself; release stops TFd closing it a
        // second time.
        if (!file.open(fd.get(), QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle))
            return;
        fd.release();
    } catch (const std::exception &) {
        return;
    }
    // Each line starts with a second-resolution local timestamp followed by a space.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    file.write((stamp + QLatin1Char(' ') + text + QLatin1Char('\n')).toUtf8());
}

JobView::JobView(QWidget *owner, QVBoxLayout *layout)
    : m_progress(new QProgressBar(owner)), m_lines(new QPlainTextEdit(owner)),
      m_start(new QPushButton(QStringLiteral("Start"), owner)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), owner))
{
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_lines->setObjectName(QStringLiteral("lines"));
    m_lines->setReadOnly(true);
    // Only the latest 2000 lines are kept; older ones are dropped as new ones arrive.
    m_lines->setMaximumBlockCount(2000);
    m_start->setObjectName(QStringLiteral("btnStart"));
    m_cancel->setObjectName(QStringLiteral("btnCancel"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_start);
    buttons->addWidget(m_cancel);
    layout->addWidget(m_progress);
    layout->addWidget(m_lines, 1);
    layout->addLayout(buttons);
}

void JobView::addLine(const QString &text)
{
    m_lines->appendPlainText(text);
}

void JobView::disableStart()
{
    m_start->setEnabled(false);
}

void JobView::busy()
{
    // A range of 0 to 0 turns the bar into a busy indicator with no end.
    m_progress->setRange(0, 0);
}

void JobView::finished(bool ok)
{
    m_progress->setRange(0, 100);
    // The range is restored before the value is set, so a success shows a full bar and a failure
    // an empty one.
    m_progress->setValue(ok ? 100 : 0);
}

void JobView::setCancelEnabled(bool enabled)
{
    m_cancel->setEnabled(enabled);
}

void JobView::offerClose()
{
    m_cancel->setText(QStringLiteral("Close"));
}

}   // namespace vaultline
