/*
 * Writes one run's audit file as CSV. The constructor creates a new file under a name no other run
 * holds, then writes a header line and a column line. addRow collects one before/after row per
 * record in m_pending and hands it to the file once 1 MiB has gathered. markCommitting,
 * markComplete and markRolledBack each add a timed line and force everything to the disk with
 * fsync. The destructor writes what is still pending and ignores errors, so a file that lacks its
 * "complete" line shows a run that did not finish.
 */
#include "VatAudit.h"

#include "Clock.h"
#include "Csv.h"
#include "Errors.h"
#include "LogFolder.h"
#include "OutputFile.h"
#include "uUtils.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

QString TVatAudit::folder()
{
    // Tried afresh for every run: what could be written at the start may not be any more.
    return chooseLogFolder();
}

TVatAudit::TVatAudit(const QString &database, const Header &header, bool purchAfterColumn, const QString &folder)
    : m_purchAfterColumn(purchAfterColumn)
{
    // An empty folder means the log folder chosen afresh for this run.
    const QString dir = folder.isEmpty() ? TVatAudit::folder() : folder;
    const QDateTime now = Now();
    // The stem goes down to milliseconds, e.g. "VatChange-20240101-120000-123".
    const QString stem = QStringLiteral("VatChange-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    // Runs on other threads (shops changed side by side) may take a name between a look and the
    // open: the open itself claims the name, and a name taken meanwhile moves on to the next.
    // Readable by its owner and group alone (it lists the shop's rows), never through a link.
    try {
        const TFolder into = openFolderForWriting(dir, true, 0750);
        QString name = stem + QStringLiteral(".csv");
        // Tries stem.csv, then stem-2.csv and so on up to stem-1000.csv; after the thousandth
        // taken name it throws with the text for EEXIST.
        for (int n = 2;; ++n) {
            // An empty result means the name was taken, and the loop moves on to the next one.
            if (std::optional<TFd> fd = createFileIn(into, name, 0640)) {
                m_fileName = QDir(dir).filePath(name);
                // The QFile takes over the descriptor and closes it itself, so release() stops the
                // TFd from closing it a second time.
                if (!m_file.open(fd->get(), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
                    throw EInOutError(m_file.errorString(), 5);
                fd->release();
                break;
            }
            if (n > 1000)
                throw EInOutError(QString::fromLocal8Bit(std::strerror(EEXIST)), 5);
            name = stem + QStringLiteral("-%1.csv").arg(n);
        }
    } catch (const EInOutError &e) {
        // The message names the stem's path without ".csv", since the final name may not exist.
        throw EInOutError(
            QStringLiteral("The audit file %1 could not be created: %2").arg(QDir(dir).filePath(stem), e.message()),
            e.errorCode());
    }
    // First line: "run,<time>,database,<db>", followed by each header pair as key,value.
    QString first = QStringLiteral("run,%1,database,%2").arg(now.toString(Qt::ISODateWithMs), csvText(database));
    for (const auto &[key, value] : header)
        first += QLatin1Char(',') + csvField(key) + QLatin1Char(',') + csvText(value);
    writeLine(first);
    // The column count here must match what addRow writes: five fields, or six with the
    // purchase-after column.
    writeLine(purchAfterColumn ? QStringLiteral("table,key,vat_before,purch_vat_before,vat_after,purch_vat_after")
                               : QStringLiteral("table,key,vat_before,purch_vat_before,vat_after"));
}

TVatAudit::TVatAudit(const QString &database, qint32 targetVatId)
    : TVatAudit(database, Header{{QStringLiteral("target_vat_id"), QString::number(targetVatId)}}, false)
{}

TVatAudit::~TVatAudit()
{
    try {
        writePending();
    } catch (const PlimsollError &) {
    }
}

void TVatAudit::writeLine(const QString &line)
{
    // Anything addRow left pending goes out ahead of this line, so the file keeps the order of the
    // calls.
    m_pending += (line + QLatin1Char('\n')).toUtf8();
    writePending();
}

void TVatAudit::writePending()
{
    if (m_pending.isEmpty())
        return;
    const qint64 written = m_file.write(m_pending);
    const bool complete = written == m_pending.size();
    m_pending.clear();
    // A short write raises error code 29 with the file's message.
    if (!complete)
        throw EInOutError(
            QStringLiteral("The audit file %1 could not be written: %2").arg(m_fileName, m_file.errorString()), 29);
}

namespace {

void appendNumber(QByteArray &to, qint64 value)
{
    // 24 bytes hold any qint64: 19 digits and a sign at most.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    to.append(digits, end - digits);
}

void appendCode(QByteArray &to, const VatCode &code)
{
    // A null code is written as the word null, unlike a missing purchase code, which leaves its
    // field empty.
    if (code.isNull)
        to.append("null", 4);
    else
        appendNumber(to, code.value);
}

}   // namespace

void TVatAudit::addRow(const char *table, qint32 key, const VatCode &vatBefore, const VatCode *purchBefore,
                       const VatCode &vatAfter, const VatCode *purchAfter)
{
    m_pending.append(table);
    m_pending.append(',');
    appendNumber(m_pending, key);
    m_pending.append(',');
    appendCode(m_pending, vatBefore);
    m_pending.append(',');
    // Without a purchase code the field stays empty, but its comma keeps the columns aligned.
    if (purchBefore)
        appendCode(m_pending, *purchBefore);
    m_pending.append(',');
    appendCode(m_pending, vatAfter);
    // The purchase-after field exists only when the constructor wrote that column.
    if (m_purchAfterColumn) {
        m_pending.append(',');
        if (purchAfter)
            appendCode(m_pending, *purchAfter);
    }
    m_pending.append('\n');
    // Handed to the file in large pieces; flushToDisk writes the rest.
    if (m_pending.size() >= (1 << 20))
        writePending();
}

void TVatAudit::flushToDisk()
{
    writePending();
    // flush hands Qt's buffer to the descriptor, and fsync then puts it on the disk; either
    // failing raises code 29.
    if (!m_file.flush() || ::fsync(m_file.handle()) != 0)
        throw EInOutError(QStringLiteral("The audit file %1 could not be written to the disk").arg(m_fileName), 29);
}

void TVatAudit::markCommitting()
{
    writeLine(QStringLiteral("committing,") + Now().toString(Qt::ISODateWithMs));
    flushToDisk();
}

void TVatAudit::markComplete()
{
    writeLine(QStringLiteral("complete,") + Now().toString(Qt::ISODateWithMs));
    flushToDisk();
}

void TVatAudit::markRolledBack(const QString &reason)
{
    try {
        QString oneLine = reason;
        // Line breaks become spaces so the reason stays on the one "rolled back" line.
        oneLine.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
        writeLine(QStringLiteral("rolled back,") + Now().toString(Qt::ISODateWithMs) + QLatin1Char(',')
                  + csvText(oneLine));
        flushToDisk();
    } catch (const PlimsollError &) {
        // The file then simply lacks its "complete" line, which says the same.
    }
}
