#pragma once
// The test bench of an undo: the VAT change bench with codes of every kind before the change
// (a NULL code, a department whose two codes differ), a committed change of nodes of all three
// levels and of products, its audit file, and the undo run with its output caught.

#include "VatFixture.h"

#include "TriggerRecord.h"
#include "VatUndo.h"

#include <QFile>
#include <QTextStream>

// Every column of every row of the four tables, NULL told apart from any text: "T:<fields>".
inline QStringList allRows(const QString &database)
{
    TFDConnection conx;
    conx.setParam(QStringLiteral("Database"), database);
    conx.setConnected(true);
    TFDQuery q(conx);
    QStringList rows;
    for (const char *select :
         {"select * from TBL_DEPARTMENTS order by DEPT_ID", "select * from TBL_SUB_DEPARTMENTS order by SUB_DEPT",
          "select * from TBL_L3DEPARTMENTS order by L3DID", "select * from TBL_PRODUCTS order by SID"}) {
        q.Close();
        q.setSQL(QString::fromLatin1(select));
        q.Open();
        while (!q.Eof()) {
            QStringList fields;
            for (int f = 0; f < q.fieldCount(); ++f)
                fields << (q.fieldIsNull(f) ? QStringLiteral("<null>") : q.fieldAsText(f));
            rows << QString::fromLatin1(select).section(u' ', 3, 3) + u':' + fields.join(u'|');
            q.Next();
        }
        q.Close();
    }
    return rows;
}

// The VAT codes of every row: "D:2" -> "7/3", NULL as "null".
inline QHash<QString, QString> codesOf(const QString &database)
{
    QHash<QString, QString> codes;
    TFDConnection conx;
    conx.setParam(QStringLiteral("Database"), database);
    conx.setConnected(true);
    TFDQuery q(conx);
    const auto text = [&](int f) { return q.fieldIsNull(f) ? QStringLiteral("null") : q.fieldAsText(f); };
    for (const char *select : {"select 'D:' || DEPT_ID, VAT_ID, PURCH_VAT from TBL_DEPARTMENTS",
                               "select 'S:' || SUB_DEPT, SALES_VID, PURCH_VID from TBL_SUB_DEPARTMENTS",
                               "select 'L:' || L3DID, SALES_VID, PURCH_VID from TBL_L3DEPARTMENTS",
                               "select 'P:' || SID, VAT_ID from TBL_PRODUCTS"}) {
        q.Close();
        q.setSQL(QString::fromLatin1(select));
        q.Open();
        while (!q.Eof()) {
            codes.insert(q.fieldAsText(0), q.fieldCount() == 3 ? text(1) + u'/' + text(2) : text(1));
            q.Next();
        }
        q.Close();
    }
    return codes;
}

// The backup stand-in of the undo, which names the file it made.
struct NamedBackup : FakeBackup {
    QString backupFileName() const override
    {
        return calls > 0 ? QStringLiteral("/srv/Backups/Daily/2023/01-Jan/230103100000.fbk") : QString();
    }
};

class UndoFixture : public VatFixture {
protected:
    UndoFixture()
    {
        // Codes of every kind before the change.
        for (const char *sql : {"update TBL_PRODUCTS set VAT_ID = null where SID = 1001",
                                "update TBL_PRODUCTS set VAT_ID = 3 where SID = 1000",
                                "update TBL_DEPARTMENTS set PURCH_VAT = 3 where DEPT_ID = 2",
                                "update TBL_SUB_DEPARTMENTS set SALES_VID = null where SUB_DEPT = 21"})
            execOn(shop.path(), QString::fromLatin1(sql));
        beforeChange = allRows(shop.path());
        beforeCodes = codesOf(shop.path());
    }

    // The change: department 2's, sub-department 21's and level-3 department 311's own rows,
    // every product of department 1 and product 1001 (department 2): 44 rows.
    QString commitChange()
    {
        for (ShopNode &n : nodes)
            n.ticked = (n.level == 1 && n.id == 2) || (n.level == 2 && n.id == 21) || (n.level == 3 && n.id == 311);
        for (const ShopProduct &p : shop.products())
            if (p.dept == 1 || p.sid == 1001)
                VatShop::tickProduct(store, p);
        EXPECT_EQ(run(), VatOutcome::Done);
        afterChange = allRows(shop.path());
        afterCodes = codesOf(shop.path());
        EXPECT_NE(afterChange, beforeChange);
        return change->auditFileName();
    }

    int undo(const QString &file, VatUndoOptions options = {})
    {
        options.auditFile = file;
        out.clear();
        err.clear();
        QTextStream o(&out), e(&err);
        TVatUndo u(undoBackup, o, e);
        const int code = u.run(options);
        o.flush();
        e.flush();
        undoAudit = u.auditFileName();
        return code;
    }

    static QString readText(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QStringList beforeChange, afterChange;
    QHash<QString, QString> beforeCodes, afterCodes;
    NamedBackup undoBackup;
    QString out, err, undoAudit;
};
