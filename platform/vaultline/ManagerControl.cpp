/*
 * Two automation controls built on VaultlineControl. Each constructor registers its properties,
 * and for the manager a Refresh method, by dispatch id, then builds its widgets. ManagerControl
 * collects every *.fbk file under the database's Backups folder and lists them newest first.
 * TransferControl copies one file into a destination folder and logs a start and an end line to
 * Vaultline.log. Its outcome is stored as ModalResult: 1 for success, 2 for failure. startJob can
 * be reached from the Send button or, through the base class, when the control is first shown.
 */
#include "ManagerControl.h"

#include "Errors.h"
#include "OutputFile.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QUuid>
#include <QVBoxLayout>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace vaultline {

ManagerControl::ManagerControl()
    : VaultlineControl(QUuid(QStringLiteral("{C28C7DE9-3F05-40AD-A09A-DC3CDC18739C}")), ModalResult)
{
    setObjectName(QStringLiteral("FmBackupManager"));
    // Integer properties start at 0 and text properties at a null string until the client puts a
    // value.
    defineProperty(BackupClient, Kind::Integer);
    defineProperty(LocalDBPath, Kind::Text);
    defineProperty(RemoteDBPath, Kind::Text);
    // A client calls Refresh through invoke with no arguments to list the folder again after the
    // first show.
    defineMethod(Refresh, [this] { refresh(); });

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Vaultline backups"), this));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("lvBackups"));
    m_list->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Size"), QStringLiteral("Date")});
    m_list->setRootIsDecorated(false);
    layout->addWidget(m_list, 1);
    auto *buttons = new QHBoxLayout;
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // Close only records result 1; the client reads it back as ModalResult.
    connect(close, &QPushButton::clicked, this, [this] { setModalResult(1); });
    resize(410, 251);
}

void ManagerControl::refresh()
{
    // Clearing first keeps a repeated Refresh from adding the same rows twice.
    m_list->clear();
    const QString local = textProperty(LocalDBPath);
    // The local path wins, and the remote one is used only when it is empty. For example,
    // "/data/a.fdb" gives "/data/Backups/".
    const QString folder = backupsFolderOf(local.isEmpty() ? textProperty(RemoteDBPath) : local);
    const QDir root(folder);
    QList<QFileInfo> files;
    // The walk descends into subfolders. A missing folder yields nothing, so the list stays empty.
    QDirIterator it(folder, {QStringLiteral("*.fbk")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QFileInfo(it.next());
    // Sorting on descending modification time puts the newest backup in the first row.
    std::sort(files.begin(), files.end(),
              [](const QFileInfo &a, const QFileInfo &b) { return a.lastModified() > b.lastModified(); });
    for (const QFileInfo &info : files) {
        auto *item = new QTreeWidgetItem(m_list);
        // The column shows the path below the Backups folder, so "/data/Backups/sub/x.fbk" shows
        // as "sub/x.fbk".
        item->setText(0, root.relativeFilePath(info.absoluteFilePath()));
        item->setText(1, QLocale().formattedDataSize(info.size()));
        item->setText(2, QLocale().toString(info.lastModified(), QLocale::ShortFormat));
        // The full path is kept with the row, while the column shows only the relative one.
        item->setData(0, Qt::UserRole, info.absoluteFilePath());
    }
    // Columns are sized after all rows are in, so they fit the longest entry.
    m_list->header()->resizeSections(QHeaderView::ResizeToContents);
}

TransferControl::TransferControl()
    : VaultlineControl(QUuid(QStringLiteral("{9FE39EA5-B43B-41E8-B7A8-34F3BA871C34}")), ModalResult)
{
    setObjectName(QStringLiteral("FmBackupTransfer"));
    defineProperty(BackupClient, Kind::Integer);
    defineProperty(TransferFileName, Kind::Text);
    defineProperty(RemoteFileName, Kind::Text);
    defineProperty(RemoteHost, Kind::Text);
    defineProperty(RemoteUser, Kind::Text);
    defineProperty(RemotePass, Kind::Text);
    defineProperty(BackupMode, Kind::Integer);
    defineProperty(RemoteDBPath, Kind::Text);
    defineProperty(AutoStart, Kind::Integer);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Vaultline transfer"), this));
    m_lines = new QPlainTextEdit(this);
    m_lines->setReadOnly(true);
    layout->addWidget(m_lines, 1);
    auto *buttons = new QHBoxLayout;
    auto *start = new QPushButton(QStringLiteral("Send"), this);
    start->setObjectName(QStringLiteral("btnStart"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addStretch();
    buttons->addWidget(start);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // Send runs startJob directly; with AutoStart 1, the base class also runs it on first show.
    connect(start, &QPushButton::clicked, this, &TransferControl::startJob);
    connect(cancel, &QPushButton::clicked, this, [this] {
        // The result is set only while none is set yet, so Cancel after a finished transfer leaves
        // 1 or 2 as it is.
        if (modalResult() == 0)
            setModalResult(2);
    });
    resize(410, 251);
}

// Sends the file to a folder (a local or mounted path). Any other destination cannot be reached
// from here and fails with result 2.
void TransferControl::startJob()
{
    // The flag makes a second Send, or Send after an auto start, do nothing.
    if (m_started)
        return;
    m_started = true;
    const QString file = textProperty(TransferFileName);
    const QString host = textProperty(RemoteHost);
    const QString remoteName = textProperty(RemoteFileName);
    const QString database = textProperty(RemoteDBPath);
    // The log goes beside the database when it is a local one, else beside the file.
    QString logFolder;
    // Only a path starting with "/" counts as local. "/data/a.fdb" logs to "/data/Backups/", while
    // "srv:/data/a.fdb" logs to the source file's folder.
    if (database.startsWith(QLatin1Char('/')))
        logFolder = backupsFolderOf(database);
    else
        logFolder = QFileInfo(file).absolutePath() + QLatin1Char('/');
    const QString user = textProperty(RemoteUser);
    // The start line is written before any check, so every failure below still has a matching
    // start entry.
    writeVaultlineLog(logFolder,
                      QStringLiteral("Transfer started: file %1, destination %2%3")
                          .arg(file, host, user.isEmpty() ? QString() : QStringLiteral(", user ") + user));

    // This is the single exit point for every outcome: it shows the text, writes the end line with
    // the file's size, and sets ModalResult to 1 or 2.
    auto finish = [&](bool ok, const QString &text) {
        m_lines->appendPlainText(text);
        writeVaultlineLog(logFolder,
                          QStringLiteral("Transfer ended: result %1, file %2, size %3 bytes%4")
                              .arg(ok ? QStringLiteral("1 (success)") : QStringLiteral("2 (failed)"), file)
                              .arg(QFileInfo(file).size())
                              .arg(ok ? QString() : QStringLiteral(", error: ") + text));
        setModalResult(ok ? 1 : 2);
    };

    const QFileInfo source(file);
    // An empty name, or a path that is a folder rather than a regular file, fails before the
    // destination is touched.
    if (file.isEmpty() || !source.isFile()) {
        finish(false, QStringLiteral("The file %1 does not exist").arg(file));
        return;
    }
    // Only an absolute path is accepted as a destination, so "srv:/backups" fails here.
    if (!host.startsWith(QLatin1Char('/'))) {
        finish(false, QStringLiteral("The destination %1 cannot be reached").arg(host));
        return;
    }
    // The copy is made in the destination folder, reached without following a link someone else
    // planted, as a new file of its own, and renamed over the name once it is whole.
    QString target;
    try {
        const TFolder into = openFolderForWriting(host);
        // An empty RemoteFileName keeps the source's own file name.
        const QString name = remoteName.isEmpty() ? source.fileName() : remoteName;
        // The target is worked out before the copy so the success message can name it.
        target = into.pathOf(name);
        // The copy is created with mode 0640: read and write for the owner, read for the group.
        copyFileIn(file, into, name, 0640, QStringLiteral("The copy"));
    } catch (const EInOutError &e) {
        finish(false,
               e.errorCode() == 3 ? QStringLiteral("The destination %1 cannot be reached").arg(host)
                                  : QStringLiteral("The file cannot be written to %1: %2").arg(host, e.message()));
        return;
    }
    finish(true, QStringLiteral("Sent to %1").arg(target));
}

}   // namespace vaultline
