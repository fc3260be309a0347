#pragma once
// What a VAT change would write, row by row, with what a person needs to tell the rows apart:
// each row of the work (VatWork.h) with its whole description as the database holds it, the
// SKU of a product, the path of the node it belongs to, the codes it holds now (with their
// description and rate from TBL_VAT_CODES) and the codes the run gives it. It is read from the
// very VatWork the run executes, so that the review and the audit file of the run list the same
// rows with the same values (a row the database does not have is skipped by both).
//
// Read set-based: the department tables whole (they are small), the products by key in chunks
// of a fixed size or, when many are wanted, in one pass over the table; all in one snapshot.
// Qt Core only: the window's review, plimsoll-apply's dry run and plimsoll-undo use it alike.
//
//   ReviewRows review = readReviewRows(conx, vatWorkOfTicks(nodes, store, target));
//   writeReviewCsv(path, review);   // table,key,description,sku,path,vat_before,...
//
// A program that reviews many shops names each file after its shop, made safe and unique:
//   const QStringList files = uniqueSafeFileNames(shopNames);   // "Corner_Shop", "Corner_Shop-2"
//   writeReviewCsv(QDir(folder).filePath(files[i] + ".csv"), readReviewRows(conx, work));
// and the undo of a run finds each row's description in readReviewRows(conx, undoWork).rows.

#include "VatAuditReader.h"
#include "VatRows.h"
#include "VatWork.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <mutex>
#include <optional>

class QIODevice;
class TFDConnection;

// A code of TBL_VAT_CODES as the review names it.
struct VatCodeInfo {
    QString description;   // DESCRIPTION as the database holds it (empty where it has none)
    QString rate;          // RATE as a number without trailing zeros ("23", "13.5"); empty without one
};

struct ReviewRow {
    VatRow row;            // the table and the key, as the audit file names them
    QString description;   // the row's DESCRIPTION, whole, as the database holds it
    qint32 sku = 0;        // a product's SID (the SKU the grid shows); 0 for a node
    QString path;          // "GROCERY › DAIRY › DESSERTS": a node's own path; a product's node's
    VatCodes before;       // what it holds now (purch null for a product)
    VatCodes after;        // what the run writes (purch null for a product)

    // Whether the run changes it: a product's sales code, a node's two codes.
    bool changes() const;
};

struct ReviewRows {
    // Grouped by table (kReviewTableOrder), each table's rows in the order of their first
    // update in the work, each row once.
    QList<ReviewRow> rows;
    // Rows of the work the database does not have (the run skips them too), in work order.
    QList<VatRow> missing;
    // TBL_VAT_CODES by VAT_ID.
    QHash<qint32, VatCodeInfo> vatCodes;
    // The work's one code for every row ("Proceed", plimsoll-apply); none when each row has codes
    // of its own (an undo).
    std::optional<qint32> target;
    // By table (VatTable): the rows that change, and those that already hold what the run writes.
    std::array<int, kVatTableCount> changing{};
    std::array<int, kVatTableCount> unchanged{};

    int changingTotal() const;
    int unchangedTotal() const;
    // "5 Zero rated (0%)", "1 (23%)", "null"; a code TBL_VAT_CODES does not have: its number. The
    // rate is left out where the description already says it ("5 Zero rated 0%").
    QString codeText(const VatCode &code) const;
    // The code's DESCRIPTION (empty for null and for a code TBL_VAT_CODES does not have).
    QString codeDescription(const VatCode &code) const;
};

// The order of the groups: departments, sub-departments, level-3 departments, products.
inline constexpr std::array<VatTable, kVatTableCount> kReviewTableOrder{VatTable::Departments, VatTable::SubDepartments,
                                                                        VatTable::L3Departments, VatTable::Products};

// TBL_VAT_CODES by VAT_ID (DESCRIPTION and RATE where the table has them). Raises EDatabaseError.
QHash<qint32, VatCodeInfo> readVatCodeTable(TFDConnection &conx);
// "5 Zero rated (0%)" as ReviewRows::codeText writes it, from such a table.
QString describeVatCode(const QHash<qint32, VatCodeInfo> &codes, const VatCode &code);

// "departments", "sub-departments", "level-3 departments", "products".
QString reviewTableName(VatTable table);

// Reads the rows of work (above). Raises EDatabaseError.
ReviewRows readReviewRows(TFDConnection &conx, const VatWork &work);

// The CSV of the rows (UTF-8, "\n" line ends, fields quoted as the audit file quotes them):
//   table,key,description,sku,path,vat_before,purch_vat_before,vat_after,vat_before_description
// table, key, vat_before, purch_vat_before (empty for a product) and vat_after are written
// exactly as the audit file writes them (codes as numbers or "null"); sku is empty for a node.
extern const char *const kReviewCsvHeader;
QByteArray reviewCsv(const ReviewRows &review);
void writeReviewCsv(QIODevice &to, const ReviewRows &review);   // raises EInOutError
// Written to a temporary file in path's folder and renamed over path; raises EInOutError.
void writeReviewCsv(const QString &path, const ReviewRows &review);

// The same rows as JSON (plimsoll-apply --rows-json), for a program that reads them:
//   {"database": ..., "shop": ..., "target_vat_id": 5, "written": false,
//    "rows": [{"table": "TBL_PRODUCTS", "key": 1000, "description": ..., "sku": 1000, "path": ...,
//              "vat_before": 7, "purch_vat_before": null, "vat_after": 5, "purch_vat_after": null,
//              "vat_before_description": ..., "vat_after_description": ..., "changes": true}, ...]}
// Codes are numbers or null (a product's purch codes always null); sku is null for a node;
// "written" tells rows a run wrote from rows a dry run would write. Of a run, the rows are those
// of its audit file with the codes it wrote there (writtenRows below).
QByteArray reviewJson(const ReviewRows &review, const QString &database, const QString &shop, bool written);
// Written as writeReviewCsv writes; raises EInOutError.
void writeReviewJson(const QString &path, const QByteArray &json);
// The rows a committed run wrote, as its audit file lists them (each with the codes it held and
// the codes it was given), named and placed as the review of the same work names them (read
// after the run, on a connection to its database).
ReviewRows writtenRows(const ReviewRows &namedAfterRun, const QList<VatAuditRow> &audited);

// The shop's name: SITE_NAME of TBL_SETUP row 1, trimmed; empty where the database has none.
// Raises EDatabaseError.
QString readShopName(TFDConnection &conx);

// A shop's name made safe for a file name: accents taken off, every run of characters other than
// ASCII letters, digits, "." and "-" turned into one "_", no "_", "." or "-" at either end, at most
// 100 characters; "shop" when nothing is left. ("Plimsoll Demo Forecourt – Café & Shop" gives
// "Plimsoll_Demo_Forecourt_Cafe_Shop".)
QString safeFileName(const QString &name);
// The safe names of several shops, made unique by "-2", "-3" ... in order (letter case ignored,
// as a file system may ignore it).
QStringList uniqueSafeFileNames(const QStringList &names);

// The same, handed out one at a time as shops end (from any thread).
class TUniqueFileNames {
public:
    QString take(const QString &name);

private:
    std::mutex m_mutex;
    QSet<QString> m_taken;   // in lower case
};
