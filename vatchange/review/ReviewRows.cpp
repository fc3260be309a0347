/*
 * Builds the review of a VAT change and writes it out. readReviewRows lists each distinct row of a
 * VatWork by table, reads the VAT codes, the three department tables whole and the wanted products
 * in one snapshot transaction, and turns each row into a ReviewRow with its description, path,
 * current codes and the codes the work gives it; rows the database lacks go to missing instead.
 * ReviewPaths builds node and product paths from that snapshot and caches product paths by their
 * three node ids. The result becomes CSV or JSON, and writtenRows rebuilds the same shape from
 * audit rows, taking names from a review read after the run. Shop names are also turned into safe
 * file names made unique by a mutex-guarded TUniqueFileNames.
 */
#include "ReviewRows.h"

#include "Csv.h"
#include "Errors.h"
#include "FDConnection.h"
#include "OutputFile.h"
#include "RowFetcher.h"
#include "TransactionGuard.h"
#include "uUtils.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <vector>

// The nine names follow the order in which reviewCsv appends each row's fields; change both
// together.
const char *const kReviewCsvHeader =
    "table,key,description,sku,path,vat_before,purch_vat_before,vat_after,vat_before_description";

namespace {

// Products are looked up a fixed number of keys per statement (one prepared statement serves
// every chunk; the last chunk repeats its final key), or read in one pass over the table when
// so many are wanted that the pass is cheaper.
constexpr int kChunk = 200;
// At 2000 wanted products or more the whole table is read once; below that, 1999 products take
// ceil(1999 / 200) = 10 statements.
constexpr qsizetype kScanFrom = 2000;

const QString kPathSeparator = QStringLiteral(" › ");

// The columns a table has (upper case); empty when the table does not exist.
QSet<QString> columnsOf(TFDQuery &q, const char *table)
{
    QSet<QString> columns;
    q.Close();
    // The names are trimmed in SQL and again after the fetch, then upper-cased, so callers must
    // test for upper-case names such as "DESCRIPTION"; the table argument must match the stored
    // name exactly.
    q.setSQL(QStringLiteral("select trim(RDB$FIELD_NAME) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = :T"));
    q.setParamText(0, QLatin1String(table));
    q.Open();
    while (!q.Eof()) {
        columns.insert(q.fieldAsText(0).trimmed().toUpper());
        q.Next();
    }
    q.Close();
    return columns;
}

// A NULL column gives a default VatCode; any other value goes through VatCode::of.
VatCode codeAt(TFDQuery &q, int position)
{
    return q.fieldIsNull(position) ? VatCode{} : VatCode::of(q.fieldAsInt(position));
}

// "23.0000" as "23", "13.5000" as "13.5".
QString plainNumber(QString text)
{
    // Zeros are stripped only after a decimal point, so "230" stays "230"; "0.000" becomes "0."
    // and then "0".
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

// One row of a department table; parent is 0 for a department because readNodes selects a literal
// 0 there.
struct NodeRow {
    qint32 parent = 0;   // a sub-department's DEPT_ID, a level-3 department's L2DID
    QString description;
    VatCodes codes;
};

// The nodes of a product (none: -1 << 40).
struct NodesKey {
    // Widened to 64 bits so the sentinel -(2^40) lies outside every qint32 key, and a missing
    // level never matches a real id.
    std::array<qint64, 3> ids;
    friend bool operator==(const NodesKey &, const NodesKey &) = default;
};

size_t qHash(const NodesKey &key, size_t seed = 0) noexcept
{
    // Hashes all three ids, so keys that compare equal hash equally, as QHash needs.
    return qHashMulti(seed, key.ids[0], key.ids[1], key.ids[2]);
}

struct ProductRow {
    QString description;
    VatCode vat;
    // Each level stays empty where its column is NULL, and productAt leaves it unset.
    std::array<std::optional<qint32>, 3> nodes;   // DEPT_ID, SUB_DEPT, L3DID
};

// A department table whole: key, parent (none for departments), description and codes.
QHash<qint32, NodeRow> readNodes(TFDQuery &q, VatTable table)
{
    const VatTableInfo &t = vatTableInfo(table);
    // Departments have no parent column; selecting "0" in its place keeps the parent at field 4
    // for every table.
    const char *parent = table == VatTable::SubDepartments ? "DEPT_ID"
        : table == VatTable::L3Departments                 ? "L2DID"
                                                           : nullptr;
    q.Close();
    // Fields 0 to 4 are key, DESCRIPTION, sales code, purchase code and parent, the positions the
    // loop reads; a repeated key would replace the earlier row in the hash.
    q.setSQL(QStringLiteral("select %1, DESCRIPTION, %2, %3, %4 from %5")
                 .arg(QLatin1String(t.key), QLatin1String(t.vat), QLatin1String(t.purch),
                      parent ? QLatin1String(parent) : QLatin1String("0"), QLatin1String(t.table)));
    q.Open();
    QHash<qint32, NodeRow> rows;
    while (!q.Eof()) {
        NodeRow r;
        r.description = q.fieldAsText(1);
        r.codes.vat = codeAt(q, 2);
        r.codes.purch = codeAt(q, 3);
        r.parent = q.fieldAsInt(4);
        rows.insert(q.fieldAsInt(0), r);
        q.Next();
    }
    q.Close();
    return rows;
}

// Uses only fieldAsText, fieldIsNull and fieldAsInt, so it serves both a live TFDQuery and a
// fetched copy; positions follow readProducts' select: SID 0, DESCRIPTION 1, the three nodes 2 to
// 4, VAT_ID 5.
template <class Row>
ProductRow productAt(const Row &q)
{
    ProductRow p;
    p.description = q.fieldAsText(1);
    for (int level = 0; level < 3; ++level)
        if (!q.fieldIsNull(2 + level))
            p.nodes[size_t(level)] = q.fieldAsInt(2 + level);
    p.vat = q.fieldIsNull(5) ? VatCode{} : VatCode::of(q.fieldAsInt(5));
    return p;
}

// The products of ids, by their place in ids (none where the database has no such product).
std::vector<std::optional<ProductRow>> readProducts(TFDQuery &q, const QList<qint32> &ids)
{
    // One slot per wanted id, left empty until a fetched row with that SID fills it.
    std::vector<std::optional<ProductRow>> rows(size_t(ids.size()));
    if (ids.isEmpty())
        return rows;
    // Maps each SID to its slot; keysByTable passes each id once, so each SID has one slot.
    QHash<qint32, int> place;
    place.reserve(ids.size());
    for (int i = 0; i < ids.size(); ++i)
        place.insert(ids[i], i);
    const QString select =
        QStringLiteral("select SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID, VAT_ID from TBL_PRODUCTS");
    q.Close();
    if (ids.size() >= kScanFrom) {
        // A thread of its own fetches the rows while this one reads the copies.
        q.setSQL(select);
        TRowFetcher fetcher(q);
        std::deque<TRowBatch> ready;
        // Batches are handled as they arrive; the loop ends when take returns false.
        while (fetcher.take(ready, std::chrono::milliseconds(5))) {
            for (const TRowBatch &batch : ready) {
                for (int r = 0; r < batch.rowCount(); ++r) {
                    const TCopiedRow row = batch.row(r);
                    // Rows of products nobody asked for get place -1 and are dropped.
                    const int at = place.value(row.fieldAsInt(0), -1);
                    if (at >= 0)
                        rows[size_t(at)] = productAt(row);
                }
            }
        }
        q.Close();
        return rows;
    }
    QString sql = select + QStringLiteral(" where SID in (");
    // Binds :K0 to :K199 once, so one prepared statement serves every chunk.
    for (int i = 0; i < kChunk; ++i)
        sql += (i ? QStringLiteral(", :K") : QStringLiteral(":K")) + QString::number(i);
    q.setSQL(sql + QLatin1Char(')'));
    for (qsizetype start = 0; start < ids.size(); start += kChunk) {
        q.Close();
        for (int i = 0; i < kChunk; ++i)
            q.setParamInt(i, ids[std::min(start + i, ids.size() - 1)]);
        q.Open();
        while (!q.Eof()) {
            const int at = place.value(q.fieldAsInt(0), -1);
            if (at >= 0)
                rows[size_t(at)] = productAt(q);
            q.Next();
        }
        q.Close();
    }
    return rows;
}

QHash<qint32, VatCodeInfo> readVatCodes(TFDQuery &q)
{
    // A missing DESCRIPTION or RATE column is replaced by '' so the select keeps three fields at
    // fixed positions and those parts come back empty.
    const QSet<QString> columns = columnsOf(q, "TBL_VAT_CODES");
    const bool description = columns.contains(QStringLiteral("DESCRIPTION"));
    const bool rate = columns.contains(QStringLiteral("RATE"));
    q.Close();
    q.setSQL(QStringLiteral("select VAT_ID, %1, %2 from TBL_VAT_CODES")
                 .arg(description ? QStringLiteral("DESCRIPTION") : QStringLiteral("''"),
                      rate ? QStringLiteral("RATE") : QStringLiteral("''")));
    q.Open();
    QHash<qint32, VatCodeInfo> codes;
    while (!q.Eof()) {
        // A rate of "13.5000" is stored as "13.5".
        codes.insert(q.fieldAsInt(0), {q.fieldAsText(1).trimmed(), plainNumber(q.fieldAsText(2).trimmed())});
        q.Next();
    }
    q.Close();
    return codes;
}

// The names along a path, each trimmed as the tree trims its nodes' texts.
QString joined(const QStringList &names)
{
    QStringList parts;
    for (const QString &name : names)
        parts << trimControls(name);
    return parts.join(kPathSeparator);
}

}   // namespace

bool ReviewRow::changes() const
{
    // A product's purchase code is nulled on both sides, so only its sales code can differ; a node
    // compares both codes.
    if (row.table == VatTable::Products)
        return !(before.vat == after.vat);
    return !(before == after);
}

int ReviewRows::changingTotal() const
{
    // Sums the per-table counters filled by readReviewRows or writtenRows.
    int n = 0;
    for (int c : changing)
        n += c;
    return n;
}

int ReviewRows::unchangedTotal() const
{
    int n = 0;
    for (int c : unchanged)
        n += c;
    return n;
}

QString ReviewRows::codeText(const VatCode &code) const
{
    return describeVatCode(vatCodes, code);
}

QHash<qint32, VatCodeInfo> readVatCodeTable(TFDConnection &conx)
{
    TFDQuery q(conx);
    return readVatCodes(q);
}

QString describeVatCode(const QHash<qint32, VatCodeInfo> &vatCodes, const VatCode &code)
{
    if (code.isNull)
        return QStringLiteral("null");
    // Code 9 with no row in the table gives "9". Code 5 with description "Zero rated" and rate "0"
    // gives "5 Zero rated (0%)", and with description "Zero rated 0%" gives "5 Zero rated 0%".
    QString text = QString::number(code.value);
    const auto it = vatCodes.constFind(code.value);
    if (it == vatCodes.constEnd())
        return text;
    if (!it->description.isEmpty())
        text += QLatin1Char(' ') + it->description;
    // The rate, unless the description says it already ("Zero rated 0%").
    if (!it->rate.isEmpty() && !it->description.contains(it->rate + QLatin1Char('%')))
        text += QStringLiteral(" (%1%)").arg(it->rate);
    return text;
}

QString ReviewRows::codeDescription(const VatCode &code) const
{
    if (code.isNull)
        return {};
    // value() on an absent code gives a default VatCodeInfo, and so an empty description.
    return vatCodes.value(code.value).description;
}

QString reviewTableName(VatTable table)
{
    switch (table) {
    case VatTable::Departments:
        return QStringLiteral("departments");
    case VatTable::SubDepartments:
        return QStringLiteral("sub-departments");
    case VatTable::L3Departments:
        return QStringLiteral("level-3 departments");
    case VatTable::Products:
        return QStringLiteral("products");
    }
    // Reached only for a value outside the four enumerators.
    return {};
}

namespace {

// Each row of the work once, by table, in the order of its first update.
std::array<QList<qint32>, kVatTableCount> keysByTable(const VatWork &work)
{
    // A set that grows on insert marks a first sighting. Updates (Products 7, Departments 2,
    // Products 7, Products 3) give products [7, 3] and departments [2]; the products list also
    // fixes each product's slot in ShopRows.
    std::array<QList<qint32>, kVatTableCount> ids;
    std::array<QSet<qint32>, kVatTableCount> seen;
    for (const VatRow &row : work.updates) {
        QSet<qint32> &known = seen[size_t(row.table)];
        const qsizetype before = known.size();
        known.insert(row.id);
        if (known.size() != before)
            ids[size_t(row.table)].append(row.id);
    }
    return ids;
}

// The department tables whole and the wanted products, as they are at one moment.
struct ShopRows {
    QHash<qint32, VatCodeInfo> vatCodes;
    std::array<QHash<qint32, NodeRow>, kVatTableCount> nodes;   // by VatTable (none for products)
    // Indexed like the products' list from keysByTable, which readReviewRows relies on when it
    // reads slot k.
    std::vector<std::optional<ProductRow>> products;            // by place in the products' keys

    const QHash<qint32, NodeRow> &of(VatTable table) const { return nodes[size_t(table)]; }
};

ShopRows readShopRows(TFDConnection &conx, const QList<qint32> &productKeys)
{
    ShopRows shop;
    // Snapshot isolation makes the code table, department tables and products reflect one moment;
    // commit ends the transaction after the last read.
    TTransactionGuard snapshot(conx, TFDConnection::Isolation::Snapshot);
    TFDQuery q(conx);
    shop.vatCodes = readVatCodes(q);
    for (const VatTable table : {VatTable::Departments, VatTable::SubDepartments, VatTable::L3Departments})
        shop.nodes[size_t(table)] = readNodes(q, table);
    shop.products = readProducts(q, productKeys);
    q.Close();
    snapshot.commit();
    return shop;
}

// The paths of nodes and products, from the names of the nodes above them. Products share their
// nodes: each product path is made once (the texts are shared, not copied).
class ReviewPaths {
public:
    // Keeps only a reference: the ShopRows must outlive this object, as the local shop in
    // readReviewRows does.
    explicit ReviewPaths(const ShopRows &shop) : shop_(shop) {}

    // A node's own path, up to its department (empty when the node is not there).
    QStringList ofNode(VatTable table, qint32 id) const
    {
        const QHash<qint32, NodeRow> &rows = shop_.of(table);
        const auto it = rows.constFind(id);
        if (it == rows.constEnd())
            return {};
        if (table == VatTable::Departments)
            return {it->description};
        const VatTable above = table == VatTable::L3Departments ? VatTable::SubDepartments : VatTable::Departments;
        return ofNode(above, it->parent) + QStringList{it->description};
    }

    // A product's path comes from its own three node columns, each looked up on its own, not
    // through parents; empty or unknown levels are skipped. Products with the same three ids get
    // the cached string, such as key {4, -(2^40), -(2^40)} for a product with only department 4.
    QString ofProduct(const ProductRow &p)
    {
        NodesKey key{};
        for (size_t level = 0; level < 3; ++level)
            key.ids[level] = p.nodes[level] ? qint64(*p.nodes[level]) : -(qint64(1) << 40);
        const auto it = productPaths_.constFind(key);
        if (it != productPaths_.constEnd())
            return *it;
        QStringList path = nameIn(VatTable::Departments, p.nodes[0]);
        path += nameIn(VatTable::SubDepartments, p.nodes[1]);
        path += nameIn(VatTable::L3Departments, p.nodes[2]);
        return *productPaths_.insert(key, joined(path));
    }

private:
    QStringList nameIn(VatTable table, std::optional<qint32> id) const
    {
        // No id at this level contributes no name.
        if (!id)
            return {};
        const auto it = shop_.of(table).constFind(*id);
        return it == shop_.of(table).constEnd() ? QStringList() : QStringList{it->description};
    }

    const ShopRows &shop_;
    QHash<NodesKey, QString> productPaths_;
};

// A product row of the review (none when the database does not have the product).
std::optional<ReviewRow> productReviewRow(const std::optional<ProductRow> &p, qint32 id, ReviewPaths &paths)
{
    // The product's purchase code stays at its default and sku is the product's key.
    if (!p)
        return std::nullopt;
    ReviewRow r;
    r.description = p->description;
    r.sku = id;
    r.before.vat = p->vat;
    r.path = paths.ofProduct(*p);
    return r;
}

// A node row of the review (none when the database does not have the node).
std::optional<ReviewRow> nodeReviewRow(const ShopRows &shop, VatTable table, qint32 id, const ReviewPaths &paths)
{
    // A node keeps sku 0; its path is its own chain up to its department.
    const auto it = shop.of(table).constFind(id);
    if (it == shop.of(table).constEnd())
        return std::nullopt;
    ReviewRow r;
    r.description = it->description;
    r.before = it->codes;
    r.path = joined(paths.ofNode(table, id));
    return r;
}

// The rows of the work that are in missing, each once, in the order the work names them.
QList<VatRow> inWorkOrder(const VatWork &work, const QSet<VatRow> &missing)
{
    QList<VatRow> rows;
    QSet<VatRow> listed;
    // Keeps the first occurrence of each missing row, so repeated updates of one row list it once.
    for (const VatRow &row : work.updates)
        if (missing.contains(row) && !listed.contains(row)) {
            listed.insert(row);
            rows.append(row);
        }
    return rows;
}

}   // namespace

ReviewRows readReviewRows(TFDConnection &conx, const VatWork &work)
{
    ReviewRows review;
    review.target = work.target;
    const std::array<QList<qint32>, kVatTableCount> ids = keysByTable(work);
    const ShopRows shop = readShopRows(conx, ids[size_t(VatTable::Products)]);
    review.vatCodes = shop.vatCodes;
    ReviewPaths paths(shop);

    QSet<VatRow> missing;
    review.rows.reserve(work.updates.size());
    // Groups rows by kReviewTableOrder; within a table, keys keep the order of their first update.
    for (const VatTable table : kReviewTableOrder) {
        const QList<qint32> &keys = ids[size_t(table)];
        for (int k = 0; k < keys.size(); ++k) {
            const VatRow row{table, keys[k]};
            // Slot k of shop.products belongs to keys[k] because both come from the same products'
            // list.
            std::optional<ReviewRow> r = table == VatTable::Products
                ? productReviewRow(shop.products[size_t(k)], keys[k], paths)
                : nodeReviewRow(shop, table, keys[k], paths);
            if (!r) {
                missing.insert(row);
                continue;
            }
            r->row = row;
            r->after = work.codesFor(row);
            if (table == VatTable::Products)
                r->after.purch = VatCode{};
            (r->changes() ? review.changing : review.unchanged)[size_t(table)] += 1;
            review.rows.append(std::move(*r));
        }
    }
    review.missing = inWorkOrder(work, missing);
    return review;
}

QByteArray reviewCsv(const ReviewRows &review)
{
    QByteArray out;
    // Only a capacity guess of 96 bytes a row plus the header; longer rows just grow the buffer.
    out.reserve(qsizetype(review.rows.size()) * 96 + 128);
    out += kReviewCsvHeader;
    out += '\n';
    QString line;
    for (const ReviewRow &r : review.rows) {
        const bool product = r.row.table == VatTable::Products;
        line.clear();
        line += QLatin1String(vatTableInfo(r.row.table).table);
        line += QLatin1Char(',') + QString::number(r.row.id);
        line += QLatin1Char(',') + csvText(r.description);
        // Nodes leave sku empty, and products leave purch_vat_before empty, so every line has nine
        // fields.
        line += QLatin1Char(',') + (product ? QString::number(r.sku) : QString());
        line += QLatin1Char(',') + csvText(r.path);
        line += QLatin1Char(',') + vatCodeText(r.before.vat);
        line += QLatin1Char(',') + (product ? QString() : vatCodeText(r.before.purch));
        line += QLatin1Char(',') + vatCodeText(r.after.vat);
        line += QLatin1Char(',') + csvText(review.codeDescription(r.before.vat));
        line += QLatin1Char('\n');
        // Each line is built as text and appended as UTF-8.
        out += line.toUtf8();
    }
    return out;
}

void writeReviewCsv(QIODevice &to, const ReviewRows &review)
{
    const QByteArray bytes = reviewCsv(review);
    // A short or failed write raises EInOutError carrying the device's error text.
    if (to.write(bytes) != bytes.size())
        throw EInOutError(QStringLiteral("The review could not be written: %1").arg(to.errorString()), 29);
}

void writeReviewCsv(const QString &path, const ReviewRows &review)
{
    replaceFile(path, reviewCsv(review), 0640, QStringLiteral("The review"));
}

namespace {

QJsonValue codeJson(const VatCode &code)
{
    // A null code becomes JSON null rather than a number.
    return code.isNull ? QJsonValue() : QJsonValue(code.value);
}

}   // namespace

QByteArray reviewJson(const ReviewRows &review, const QString &database, const QString &shop, bool written)
{
    QJsonArray rows;
    for (const ReviewRow &r : review.rows) {
        const bool product = r.row.table == VatTable::Products;
        QJsonObject o;
        o.insert(QStringLiteral("table"), QLatin1String(vatTableInfo(r.row.table).table));
        o.insert(QStringLiteral("key"), r.row.id);
        o.insert(QStringLiteral("description"), r.description);
        // JSON adds purch_vat_after, vat_after_description and changes, which the CSV lacks.
        o.insert(QStringLiteral("sku"), product ? QJsonValue(r.sku) : QJsonValue());
        o.insert(QStringLiteral("path"), r.path);
        o.insert(QStringLiteral("vat_before"), codeJson(r.before.vat));
        o.insert(QStringLiteral("purch_vat_before"), product ? QJsonValue() : codeJson(r.before.purch));
        o.insert(QStringLiteral("vat_after"), codeJson(r.after.vat));
        o.insert(QStringLiteral("purch_vat_after"), product ? QJsonValue() : codeJson(r.after.purch));
        o.insert(QStringLiteral("vat_before_description"), review.codeDescription(r.before.vat));
        o.insert(QStringLiteral("vat_after_description"), review.codeDescription(r.after.vat));
        o.insert(QStringLiteral("changes"), r.changes());
        rows.append(o);
    }
    QJsonObject document;
    document.insert(QStringLiteral("database"), database);
    document.insert(QStringLiteral("shop"), shop);
    // Without a single target, as in an undo, target_vat_id is null.
    document.insert(QStringLiteral("target_vat_id"), review.target ? QJsonValue(*review.target) : QJsonValue());
    document.insert(QStringLiteral("written"), written);
    document.insert(QStringLiteral("rows"), rows);
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

void writeReviewJson(const QString &path, const QByteArray &json)
{
    replaceFile(path, json, 0640, QStringLiteral("The rows"));
}

ReviewRows writtenRows(const ReviewRows &namedAfterRun, const QList<VatAuditRow> &audited)
{
    // Points into namedAfterRun.rows, which must not change while this runs.
    QHash<VatRow, const ReviewRow *> named;
    for (const ReviewRow &r : namedAfterRun.rows)
        named.insert(r.row, &r);
    ReviewRows written;
    written.vatCodes = namedAfterRun.vatCodes;
    written.target = namedAfterRun.target;
    std::array<QList<ReviewRow>, kVatTableCount> byTable;
    for (const VatAuditRow &a : audited) {
        ReviewRow r;
        // An audited row the review lacks keeps an empty description and path and sku 0; the codes
        // always come from the audit.
        if (const ReviewRow *n = named.value(a.row))
            r = *n;
        r.row = a.row;
        r.before = a.before;
        r.after = a.after;
        if (r.row.table == VatTable::Products)
            r.before.purch = r.after.purch = VatCode{};
        (r.changes() ? written.changing : written.unchanged)[size_t(r.row.table)] += 1;
        byTable[size_t(r.row.table)].append(r);
    }
    // Regroups in table order, each table keeping audit order; an audited row listed twice appears
    // twice and is counted twice.
    for (const VatTable table : kReviewTableOrder)
        written.rows += byTable[size_t(table)];
    return written;
}

QString readShopName(TFDConnection &conx)
{
    TFDQuery q(conx);
    // Without a SITE_NAME column the name is empty, not an error; columnsOf has already closed q.
    if (!columnsOf(q, "TBL_SETUP").contains(QStringLiteral("SITE_NAME")))
        return {};
    q.setSQL(QStringLiteral("select SITE_NAME from TBL_SETUP where SETUP_ID = 1"));
    q.Open();
    // With no setup row 1 the name is empty.
    QString name = q.Eof() ? QString() : q.fieldAsText(0).trimmed();
    q.Close();
    return name;
}

QString safeFileName(const QString &name)
{
    QString out;
    bool gap = false;
    // NFKD splits an accented letter into its base and combining marks, which are skipped, so "é"
    // yields "e".
    for (const QChar c : name.normalized(QString::NormalizationForm_KD)) {
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing)
            continue;
        const char16_t u = c.unicode();
        const bool plain =
            (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.' || u == u'-';
        if (plain) {
            // A run of other characters becomes one "_" only before the next kept character, so
            // leading and trailing runs add nothing: "Café & Shop" gives "Cafe_Shop".
            if (gap && !out.isEmpty())
                out += QLatin1Char('_');
            gap = false;
            out += c;
        } else {
            gap = true;
        }
    }
    const auto edge = [](QChar c) { return c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char('-'); };
    while (!out.isEmpty() && edge(out.front()))
        out.remove(0, 1);
    // Ends are trimmed before the cut and again after it, so a cut landing just after "_", "." or
    // "-" leaves none at the end; ".hidden-" gives "hidden", and "***" gives "shop".
    out.truncate(100);
    while (!out.isEmpty() && edge(out.back()))
        out.chop(1);
    return out.isEmpty() ? QStringLiteral("shop") : out;
}

QStringList uniqueSafeFileNames(const QStringList &names)
{
    // A fresh instance per call, so names are unique only within this list.
    TUniqueFileNames unique;
    QStringList out;
    for (const QString &name : names)
        out << unique.take(name);
    return out;
}

QString TUniqueFileNames::take(const QString &name)
{
    // The safe name is made before locking, as it reads no shared state.
    const QString base = safeFileName(name);
    const std::lock_guard lock(m_mutex);
    QString candidate = base;
    // Compares in lower case: "Corner Shop" then "corner shop" give "Corner_Shop" and
    // "corner_shop-2"; if "-2" is already taken the count goes on to "-3".
    for (int n = 2; m_taken.contains(candidate.toLower()); ++n)
        candidate = base + QStringLiteral("-%1").arg(n);
    m_taken.insert(candidate.toLower());
    return candidate;
}
