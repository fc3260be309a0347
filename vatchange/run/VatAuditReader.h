#pragma once
// The audit file of a VAT change read back (the format is described in VatAudit.h), for the
// undo of a run. Whatever the bytes, reading ends either with the file's contents or with
// EVatAuditFormat naming the line that is wrong and why; it never reads past the data given.

#include "Errors.h"
#include "VatRows.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

class EVatAuditFormat : public PlimsollError {
public:
    // "The audit file <fileName> cannot be read: line <line>: <problem>"; without a file name
    // "line <line>: <problem>"; line 0 is the file as a whole.
    EVatAuditFormat(qsizetype line, const QString &problem, const QString &fileName = {})
        : PlimsollError(textOf(line, problem, fileName)), m_line(line), m_problem(problem)
    {}
    qsizetype line() const { return m_line; }
    const QString &problem() const { return m_problem; }

private:
    static QString textOf(qsizetype line, const QString &problem, const QString &fileName)
    {
        const QString where = line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(problem) : problem;
        return fileName.isEmpty() ? where : QStringLiteral("The audit file %1 cannot be read: %2").arg(fileName, where);
    }
    qsizetype m_line;
    QString m_problem;
};

struct VatAuditRow {
    VatRow row;
    VatCodes before;   // purch stays null for a product
    VatCodes after;
    qsizetype line = 0;
};

struct VatAuditFile {
    enum class Ending {
        None,         // no last line: the run's change was never committed
        Committing,   // "committing,<time>" and nothing after it: the run was cut short between
                      // its commit request and its last line; it may have committed
        Complete,     // "complete,<time>": committed
        RolledBack,   // "rolled back,<time>,<reason>"
    };

    QString runTime;   // as written (local time, ISO 8601)
    QString database;
    QList<std::pair<QString, QString>> header;   // the name, value pairs after the database
    bool purchAfterColumn = false;
    QList<VatAuditRow> rows;   // in the order of the file
    Ending ending = Ending::None;
    QString endTime;
    QString committingTime;   // the commit line's time, when there is one
    QString rolledBackReason;
    // When the file ends in the middle of a line (a write cut short), that line; otherwise 0.
    qsizetype cutOffLine = 0;

    // The value of a header pair ("target_vat_id", "undo_of"); empty when there is none.
    QString headerValue(const QString &name) const;
};

// Raises EVatAuditFormat.
VatAuditFile parseVatAudit(const QByteArray &bytes);
// Raises EInOutError when the file cannot be read, EVatAuditFormat (its text naming the file)
// when it cannot be parsed.
VatAuditFile readVatAudit(const QString &fileName);
