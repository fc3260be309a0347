#pragma once
// The audit file of a VAT change: one CSV file per run that changes data, in the folder of the
// log files (chooseLogFolder(): "logs" beside the program, or the operator's state folder when
// that cannot be written), so that support staff can see (and undo) what the run
// changed.
//
//   run,<local time ISO 8601>,database,<connection string>,target_vat_id,<id>
//   table,key,vat_before,purch_vat_before,vat_after
//   TBL_DEPARTMENTS,12,3,3,7            (departments: VAT_ID, PURCH_VAT)
//   TBL_SUB_DEPARTMENTS,40,3,3,7        (SALES_VID, PURCH_VID; likewise TBL_L3DEPARTMENTS)
//   TBL_PRODUCTS,1001,3,,7              (VAT_ID)
//   committing,<local time>             (on the disk before the commit is asked for)
//   complete,<local time>               (the last line, written as soon as the commit returned)
//
// A run that gives rows codes of their own (an undo puts back what each row held) names what it
// did instead of the target ("undo_of,<audit file>") and has a sixth column, purch_vat_after, since
// a row's two codes may then differ; without that column the purchase code after the run is
// vat_after.
//
// Codes that are NULL in the database are written as "null". The rows are written and flushed to
// the disk before the change is committed. A file without its "committing" line belongs to a run
// whose change was never committed; one with it but without "complete" to a run cut short between
// its commit request and the line after it, which may or may not have committed (the rows tell);
// a rolled-back run ends in "rolled back,...".

#include "VatRows.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <utility>

class TVatAudit {
public:
    using Header = QList<std::pair<QString, QString>>;   // name, value pairs after the database

    // Creates the file in folder (default: folder()); raises EInOutError when it cannot be created.
    TVatAudit(const QString &database, const Header &header, bool purchAfterColumn, const QString &folder = {});
    // The audit file of a change to one target code.
    TVatAudit(const QString &database, qint32 targetVatId);
    ~TVatAudit();
    TVatAudit(const TVatAudit &) = delete;
    TVatAudit &operator=(const TVatAudit &) = delete;

    // One row as read before and as written; the purchase codes are null pointers for products.
    // Nothing but the line's bytes is made: a change of many rows writes its audit in one go.
    void addRow(const char *table, qint32 key, const VatCode &vatBefore, const VatCode *purchBefore,
                const VatCode &vatAfter, const VatCode *purchAfter);
    void flushToDisk();                           // raises EInOutError
    void markCommitting();                        // raises EInOutError
    void markComplete();                          // raises EInOutError
    void markRolledBack(const QString &reason);   // never raises
    QString fileName() const { return m_fileName; }

    // chooseLogFolder(), tried now: raises EInOutError naming the folders tried when none can be
    // written.
    static QString folder();

private:
    void writeLine(const QString &line);
    void writePending();   // raises EInOutError
    QFile m_file;
    QString m_fileName;
    QByteArray m_pending;   // lines not yet handed to the file
    bool m_purchAfterColumn = false;
};
