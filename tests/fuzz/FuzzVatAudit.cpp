// Fuzz target: the audit file reader of the undo. Audit files are copied between machines and
// opened in editors before an undo; whatever the bytes, reading must end either with the file's
// contents or with EVatAuditFormat naming the line, and must never crash, hang or leak. A file
// that was read is written again by the audit writer: that file must read back to the same
// database, header, rows and ending, or an undo of an undo would put back other codes.
#include "FuzzTarget.h"

#include "VatAudit.h"
#include "VatAuditReader.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what, const QString &detail)
{
    QString shown;
    for (const QChar c : detail)
        shown += (c.unicode() < 0x20 && c != u'\n') || c.isSurrogate()
            ? QStringLiteral("\\u{%1}").arg(c.unicode(), 4, 16, QLatin1Char('0'))
            : QString(c);
    std::fprintf(stderr, "vataudit: %s\n%s\n", what, shown.toUtf8().constData());
    std::abort();
}

QString rowsText(const VatAuditFile &file)
{
    QString text;
    for (const VatAuditRow &r : file.rows)
        text += QStringLiteral("%1 %2/%3 -> %4/%5\n")
                    .arg(vatRowText(r.row), vatCodeText(r.before.vat), vatCodeText(r.before.purch),
                         vatCodeText(r.after.vat), vatCodeText(r.after.purch));
    return text;
}

// The file written again as the executor writes it (a run cut short or rolled back as such).
QByteArray writtenAgain(const VatAuditFile &file, const QString &folder)
{
    QString name;
    {
        TVatAudit audit(file.database, file.header, file.purchAfterColumn, folder);
        for (const VatAuditRow &r : file.rows) {
            const bool product = r.row.table == VatTable::Products;
            audit.addRow(vatTableInfo(r.row.table).table, r.row.id, r.before.vat, product ? nullptr : &r.before.purch,
                         r.after.vat, product ? nullptr : &r.after.purch);
        }
        if (file.ending == VatAuditFile::Ending::Complete) {
            audit.markCommitting();
            audit.markComplete();
        } else if (file.ending == VatAuditFile::Ending::Committing) {
            audit.markCommitting();
        } else if (file.ending == VatAuditFile::Ending::RolledBack) {
            audit.markRolledBack(file.rolledBackReason);
        } else {
            audit.flushToDisk();
        }
        name = audit.fileName();
    }
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        fail("the written file cannot be read", name);
    const QByteArray bytes = f.readAll();
    f.close();
    QFile::remove(name);
    return bytes;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    VatAuditFile file;
    try {
        file = parseVatAudit(bytes);
    } catch (const EVatAuditFormat &e) {
        if (e.line() < 0 || e.message().isEmpty())
            fail("an error without its line or text", e.message());
        return 0;
    }
    for (const VatAuditRow &r : file.rows)
        if (r.row.table == VatTable::Products && !r.before.purch.isNull)
            fail("a product read with a purchase code", rowsText(file));
    if (file.cutOffLine > 0 && file.ending == VatAuditFile::Ending::Complete)
        fail("a file cut short read as complete", rowsText(file));
    if (file.runTime.isEmpty())
        return 0;   // cut short in its first line: nothing to write again

    static QTemporaryDir folder;
    QByteArray again;
    try {
        again = writtenAgain(file, folder.path());
    } catch (const PlimsollError &e) {
        fail("the audit writer failed", e.message());
    }
    VatAuditFile back;
    try {
        back = parseVatAudit(again);
    } catch (const EVatAuditFormat &e) {
        fail("a written file does not read back", e.message() + QLatin1Char('\n') + QString::fromUtf8(again));
    }
    if (back.database != file.database || back.header != file.header || back.purchAfterColumn != file.purchAfterColumn
        || rowsText(back) != rowsText(file) || back.ending != file.ending)
        fail("a written file reads back otherwise", QString::fromUtf8(again));
    return 0;
}
