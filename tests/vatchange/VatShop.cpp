/*
 * Builds and reads the scratch shop database the VAT change tests run against. The main
 * constructor creates a fresh database file in its own folder, lays down the schema, and fills in
 * a three-level tree of departments with products spread over it, every row on code 1. open()
 * instead attaches to an existing file, rebuilds the same node list in memory and reads the
 * products back. fillStore and tickProduct write those nodes and products into a selection store.
 * snapshot and triggerActive read the database so tests can compare before and after. registerShop
 * makes a file the registry's default database.
 */
#include "VatShop.h"

#include "FDConnection.h"
#include "FbAttach.h"
#include "FbClient.h"
#include "uNV32Reg.h"

#include <QStringList>

using namespace Firebird;

namespace {

// Creates the file and detaches at once, so every later step opens it through the connection class
// like any other database.
void createDatabase(const QString &path)
{
    fb::Ref<IAttachment> attachment = fb::createDatabase(path);
    fb::detach(attachment);
}

// The trigger copies a department's new VAT_ID down to all its products whenever it changes; "is
// distinct from" also counts a change to or from null.
const char *const kSchema[] = {
    "create table TBL_SETUP (SETUP_ID integer not null primary key, FORCE_HIERARCHY varchar(10), WHS_ID varchar(10))",
    "create table TBL_VAT_CODES (VAT_ID integer not null primary key, VAT_TYPE integer, VALID_FROM date, "
    "VALID_TO date)",
    "create table TBL_DEPARTMENTS (DEPT_ID integer not null primary key, DESCRIPTION varchar(30), IS_ACTIVE char(1), "
    "REPORT_GROUP integer, VAT_ID integer, PURCH_VAT integer)",
    "create table TBL_SUB_DEPARTMENTS (SUB_DEPT integer not null primary key, DEPT_ID integer, DESCRIPTION "
    "varchar(30), IS_ACTIVE char(1), SALES_VID integer, PURCH_VID integer)",
    "create table TBL_L3DEPARTMENTS (L3DID integer not null primary key, L2DID integer, DESCRIPTION varchar(30), "
    "IS_ACTIVE char(1), SALES_VID integer, PURCH_VID integer)",
    "create table TBL_PRODUCTS (SID integer not null primary key, DESCRIPTION varchar(40), DEPT_ID integer, "
    "SUB_DEPT integer, L3DID integer, VAT_ID integer)",
    "create trigger TAU_DEPT for TBL_DEPARTMENTS active after update position 0 as begin "
    "if (new.VAT_ID is distinct from old.VAT_ID) then "
    "update TBL_PRODUCTS set VAT_ID = new.VAT_ID where DEPT_ID = new.DEPT_ID; end",
};

}   // namespace

// Without zeroCode only codes 1 and 3 exist; with it a third code, 7, is added.
VatShop::VatShop(int products, bool zeroCode)
{
    m_path = m_dir.filePath(QStringLiteral("shop.fdb"));
    createDatabase(m_path);
    TFDConnection conx;
    conx.setParam(QStringLiteral("Database"), m_path);
    conx.setConnected(true);
    TFDQuery q(conx);
    // Each DDL statement runs on its own ahead of the explicit transaction, so the tables and
    // trigger exist before any insert below.
    for (const char *ddl : kSchema) {
        q.setSQL(QString::fromLatin1(ddl));
        q.ExecSQL();
        q.Close();
    }
    // All inserts share one transaction, committed at the end; the lambda closes q first in case
    // it still holds the previous statement.
    conx.StartTransaction();
    auto exec = [&](const QString &sql) {
        q.Close();
        q.setSQL(sql);
        q.ExecSQL();
        q.Close();
    };
    exec(QStringLiteral("insert into TBL_SETUP values (1, '0', '0')"));
    exec(QStringLiteral("insert into TBL_VAT_CODES values (1, 1, '2000-01-01', '2099-12-31')"));
    exec(QStringLiteral("insert into TBL_VAT_CODES values (3, 3, '2000-01-01', '2099-12-31')"));
    if (zeroCode)
        exec(QStringLiteral("insert into TBL_VAT_CODES values (7, 2, '2022-12-31', '2099-12-31')"));

    // Departments 1..3; sub-departments d*10+1..2; level-3 departments s*10+1..2.
    for (int d = 1; d <= 3; ++d) {
        exec(QStringLiteral("insert into TBL_DEPARTMENTS values (%1, 'DEPT %1', 'Y', 0, 1, 1)").arg(d));
        // Nodes are appended in insert order, a department, then each sub-department followed by
        // its two level-3 children, so the list is in tree order: 3 + 6 + 12 = 21 nodes.
        m_nodes.append({1, d, false, {}});
        for (int s = d * 10 + 1; s <= d * 10 + 2; ++s) {
            exec(QStringLiteral("insert into TBL_SUB_DEPARTMENTS values (%1, %2, 'SUB %1', 'Y', 1, 1)").arg(s).arg(d));
            m_nodes.append({2, s, false, {}});
            for (int l = s * 10 + 1; l <= s * 10 + 2; ++l) {
                exec(QStringLiteral("insert into TBL_L3DEPARTMENTS values (%1, %2, 'L3 %1', 'Y', 1, 1)").arg(l).arg(s));
                m_nodes.append({3, l, false, {}});
            }
        }
    }
    q.Close();
    q.setSQL(QStringLiteral("insert into TBL_PRODUCTS values (:SID, :D, :DEPT, :SUB, :L3, 1)"));
    for (int i = 0; i < products; ++i) {
        // Worked example: i = 7 gives d = 1 + 7 % 3 = 2, s = 21 + (7 / 3) % 2 = 21, l = 211 + (7 /
        // 6) % 2 = 212, and sid 1007.
        const int d = 1 + i % 3;
        const int s = d * 10 + 1 + (i / 3) % 2;
        const int l = s * 10 + 1 + (i / 6) % 2;
        ShopProduct p{1000 + i, QStringLiteral("PRODUCT %1").arg(1000 + i), d, s, l};
        m_products.append(p);
        q.setParamInt(0, p.sid);
        q.setParamText(1, p.description);
        q.setParamInt(2, d);
        q.setParamInt(3, s);
        q.setParamInt(4, l);
        q.ExecSQL();
        q.Close();
    }
    conx.Commit();
}

VatShop::~VatShop() = default;

VatShop VatShop::open(const QString &path)
{
    return VatShop(Existing{}, path);
}

// The node list is rebuilt by the same loops as the main constructor, not read from the file, so
// it matches a shop that constructor built; m_dir is removed because this shop's file lives at the
// given path.
VatShop::VatShop(Existing, const QString &path) : m_path(path)
{
    m_dir.remove();
    for (int d = 1; d <= 3; ++d) {
        m_nodes.append({1, d, false, {}});
        for (int s = d * 10 + 1; s <= d * 10 + 2; ++s) {
            m_nodes.append({2, s, false, {}});
            for (int l = s * 10 + 1; l <= s * 10 + 2; ++l)
                m_nodes.append({3, l, false, {}});
        }
    }
    TFDConnection conx;
    conx.setParam(QStringLiteral("Database"), m_path);
    conx.setConnected(true);
    TFDQuery q(conx);
    q.setSQL(QStringLiteral("select SID, DESCRIPTION, DEPT_ID, SUB_DEPT, L3DID from TBL_PRODUCTS order by SID"));
    q.Open();
    while (!q.Eof()) {
        m_products.append({q.fieldAsInt(0), q.fieldAsText(1), q.fieldAsInt(2), q.fieldAsInt(3), q.fieldAsInt(4)});
        q.Next();
    }
    q.Close();
}

QList<ShopNode> VatShop::nodes() const
{
    return m_nodes;
}

void VatShop::fillStore(TSelectionStore &store) const
{
    // Each product gets an "N" entry keyed sid_description in the section of every node it falls
    // under, so it appears in three sections, one per level.
    for (const ShopNode &n : m_nodes) {
        for (const ShopProduct &p : m_products) {
            const qint32 of = n.level == 1 ? p.dept : n.level == 2 ? p.sub : p.l3;
            if (of == n.id)
                store.writeValue(sectionNameOf(n.level, n.id), QString::number(p.sid) + u'_' + p.description,
                                 QStringLiteral("N"));
        }
    }
}

void VatShop::tickProduct(TSelectionStore &store, const ShopProduct &p)
{
    // Ticks the product in every section that holds its key, so it counts as chosen under all
    // three of its nodes.
    store.setKeyEverywhere(QString::number(p.sid) + u'_' + p.description, QStringLiteral("Y"));
}

QHash<QString, QString> VatShop::snapshot() const
{
    // Keys look like "D:1" or "P:1000", values "vat/purch" or the product's code; in SQL a null
    // code makes the whole concatenated value null.
    QHash<QString, QString> result;
    TFDConnection conx;
    conx.setParam(QStringLiteral("Database"), m_path);
    conx.setConnected(true);
    TFDQuery q(conx);
    const QStringList selects{
        QStringLiteral("select 'D:' || DEPT_ID, VAT_ID || '/' || PURCH_VAT from TBL_DEPARTMENTS"),
        QStringLiteral("select 'S:' || SUB_DEPT, SALES_VID || '/' || PURCH_VID from TBL_SUB_DEPARTMENTS"),
        QStringLiteral("select 'L:' || L3DID, SALES_VID || '/' || PURCH_VID from TBL_L3DEPARTMENTS"),
        QStringLiteral("select 'P:' || SID, VAT_ID from TBL_PRODUCTS"),
    };
    for (const QString &sql : selects) {
        q.Close();
        q.setSQL(sql);
        q.Open();
        while (!q.Eof()) {
            result.insert(q.fieldAsText(0), q.fieldAsText(1));
            q.Next();
        }
        q.Close();
    }
    return result;
}

bool VatShop::triggerActive() const
{
    TFDConnection conx;
    conx.setParam(QStringLiteral("Database"), m_path);
    conx.setConnected(true);
    TFDQuery q(conx);
    q.setSQL(QStringLiteral("select RDB$TRIGGER_INACTIVE from RDB$TRIGGERS where RDB$TRIGGER_NAME = 'TAU_DEPT'"));
    q.Open();
    // A flag of 0 means active; a missing trigger counts as inactive.
    const bool active = !q.Eof() && q.fieldAsInt(0) == 0;
    q.Close();
    return active;
}

void registerShop(const QString &path)
{
    TNV32Reg reg;
    // Both the local and the server path point at the same file, so whichever one is read finds
    // the scratch shop.
    reg.WriteString(QStringLiteral("Database"), QStringLiteral("DefaultDatabase"), QStringLiteral("SHOP"), 0);
    reg.WriteString(QStringLiteral("Database\\List\\SHOP"), QStringLiteral("LocalPath"), path, 0);
    reg.WriteString(QStringLiteral("Database\\List\\SHOP"), QStringLiteral("ServerPath"), path, 0);
}
