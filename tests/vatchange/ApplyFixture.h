#pragma once
// The bench of the plimsoll-apply tests: generated shops (through the server on 127.0.0.1 or the
// embedded engine), a registry of their own, a copy of the program in a folder of its own (its
// log and audit files go beside it), and what a test reads from a shop: every row as text, the
// VAT codes, the trigger, and the change the program is to make.

#include "ApplyReport.h"
#include "Csv.h"
#include "FDConnection.h"
#include "ProgramRun.h"
#include "SelectionFile.h"
#include "ShopMaker.h"
#include "ShopTree.h"
#include "TempRegistry.h"
#include "TriggerRecord.h"
#include "VatPlan.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <unistd.h>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace applytest {

struct TestShop {
    std::unique_ptr<shop::ScratchDatabase> db;
    shop::ShopSummary summary;

    QString database() const { return db->connectionString(); }
    QString folder() const { return db->folder(); }
};

inline TestShop makeTestShop(bool viaServer, int products, int departments, quint32 seed)
{
    TestShop s;
    s.db = std::make_unique<shop::ScratchDatabase>(viaServer);
    shop::ShopRecipe recipe;
    recipe.database = s.db->connectionString();
    recipe.products = products;
    recipe.departments = departments;
    recipe.seed = seed;
    s.summary = shop::makeShop(recipe);
    return s;
}

inline void connect(TFDConnection &conx, const QString &database)
{
    conx.setParam(QStringLiteral("Database"), database);
    conx.setConnected(true);
}

// The first column of the first row of a select.
inline QString scalar(const QString &database, const QString &sql)
{
    TFDConnection conx;
    connect(conx, database);
    TFDQuery q(conx);
    q.setSQL(sql);
    q.Open();
    return q.Eof() ? QString() : q.fieldAsText(0);
}

// A statement committed on its own.
inline void execute(const QString &database, const QString &sql)
{
    TFDConnection conx;
    connect(conx, database);
    TFDQuery q(conx);
    q.setSQL(sql);
    q.ExecSQL();
    q.Close();
}

// Every row of every table of the shop, and the state of its triggers, as text.
inline QString dump(const QString &database)
{
    TFDConnection conx;
    connect(conx, database);
    TFDQuery q(conx);
    QStringList tables;
    q.setSQL(
        QStringLiteral("select trim(RDB$RELATION_NAME) from RDB$RELATIONS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 "
                       "order by 1"));
    q.Open();
    while (!q.Eof()) {
        tables << q.fieldAsText(0);
        q.Next();
    }
    q.Close();
    QStringList lines;
    for (const QString &table : tables) {
        q.setSQL(QStringLiteral("select * from %1 order by 1").arg(table));
        q.Open();
        while (!q.Eof()) {
            QStringList fields{table};
            for (int i = 0; i < q.fieldCount(); ++i)
                fields << (q.fieldIsNull(i) ? QStringLiteral("<null>") : q.fieldAsText(i));
            lines << fields.join(u'|');
            q.Next();
        }
        q.Close();
    }
    q.setSQL(
        QStringLiteral("select trim(RDB$TRIGGER_NAME), RDB$TRIGGER_INACTIVE from RDB$TRIGGERS "
                       "where coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1"));
    q.Open();
    while (!q.Eof()) {
        lines << QStringLiteral("trigger|%1|%2").arg(q.fieldAsText(0), q.fieldAsText(1));
        q.Next();
    }
    q.Close();
    return lines.join(u'\n');
}

// The VAT codes: "D:1" -> "vat/purch" ..., "P:1001" -> "vat".
inline QMap<QString, QString> codes(const QString &database)
{
    QMap<QString, QString> result;
    TFDConnection conx;
    connect(conx, database);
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

inline bool triggerActive(const QString &database)
{
    TFDConnection conx;
    connect(conx, database);
    return !triggerInactive(conx);
}

// The codes after the selection's change: the rows it ticks carry the target code.
inline QMap<QString, QString> changed(const QString &database, const SavedSelection &selection,
                                      QMap<QString, QString> rows, qint32 targetVat = shop::kTargetVat)
{
    TFDConnection conx;
    connect(conx, database);
    TFDQuery q(conx);
    ShopTree tree;
    readShopTree(q, tree);
    applySelection(resolveSelection(selection, tree.nodes, tree.store), tree.nodes, tree.store);
    const QString target = QString::number(targetVat);
    for (const VatRow &row : planVatChange(tree.nodes, tree.store).distinctRows()) {
        switch (row.table) {
        case VatTable::Products:
            rows.insert(QStringLiteral("P:%1").arg(row.id), target);
            break;
        case VatTable::Departments:
            rows.insert(QStringLiteral("D:%1").arg(row.id), target + u'/' + target);
            break;
        case VatTable::SubDepartments:
            rows.insert(QStringLiteral("S:%1").arg(row.id), target + u'/' + target);
            break;
        case VatTable::L3Departments:
            rows.insert(QStringLiteral("L:%1").arg(row.id), target + u'/' + target);
            break;
        }
    }
    return rows;
}

// How many lines of a run's output start with text: a shop's own line says its outcome once (the
// shops that need action are named again below the summary, indented).
inline qsizetype linesStartingWith(const ProgramRun &r, const QString &text)
{
    const QStringList lines = r.lines();
    return std::count_if(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.startsWith(text); });
}

inline QStringList filesBelow(const QString &folder, const QString &pattern)
{
    QStringList found;
    for (QDirIterator it(folder, {pattern}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        found << it.next();
    return found;
}

// The rows of a report of plimsoll-apply by database, read as CSV (quoted fields may hold commas);
// every report has the same header and every row its fields.
inline QMap<QString, QStringList> reportRows(const QString &path)
{
    QMap<QString, QStringList> rows;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    const QList<QStringList> records = csvRecords(QString::fromUtf8(f.readAll()));
    if (records.isEmpty()) {
        ADD_FAILURE() << "the report " << path.toStdString() << " is empty";
        return rows;
    }
    EXPECT_EQ(records.first().join(u','), QString::fromLatin1(TApplyReport::kHeader));
    for (qsizetype i = 1; i < records.size(); ++i) {
        EXPECT_EQ(records[i].size(), records.first().size()) << records[i].join(u',').toStdString();
        rows.insert(records[i].value(0), records[i]);
    }
    return rows;
}

// A copy of plimsoll-apply in a folder of its own: its logs and audit files go beside it.
class ApplyProgram : public ::testing::Test {
protected:
    ApplyProgram() : program(beside(QCoreApplication::applicationDirPath() + QStringLiteral("/plimsoll-apply"))) {}

    // A program as built, linked (or copied) into the test's folder: its logs and audit files go
    // there as well.
    QString beside(const QString &built)
    {
        const QString copy = folder.filePath(QFileInfo(built).fileName());
        if (::link(QFile::encodeName(built).constData(), QFile::encodeName(copy).constData()) != 0)
            QFile::copy(built, copy);
        QFile::setPermissions(copy, QFile::permissions(built));
        return copy;
    }

    ProgramRun run(const QStringList &args, int timeoutMs = 180000)
    {
        return runProgram(program, args, folder.path(), timeoutMs);
    }

    QString writeSelection(const QString &name, const SavedSelection &selection)
    {
        const QString path = folder.filePath(name);
        writeSelectionFile(path, selection);
        return path;
    }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }

    // Every log file the program wrote beside itself.
    QString logText() const
    {
        QString text;
        const QDir logs(folder.filePath(QStringLiteral("logs")));
        for (const QString &name : logs.entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile f(logs.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(f.readAll());
        }
        return text;
    }

    QStringList auditFiles() const
    {
        return QDir(folder.filePath(QStringLiteral("logs")))
            .entryList({QStringLiteral("VatChange-*.csv")}, QDir::Files, QDir::Name);
    }

    TempRegistry registry;
    QTemporaryDir folder;
    QString program;
};

}   // namespace applytest
