#pragma once
// The test bench of a VAT change: its own registry and program folder (for the logs and the
// audit file), a shop registered as the last-used database, the dialogs answered by a table,
// the clock standing after the gate, and a backup stand-in.

#include "AdvDialogs.h"
#include "Clock.h"
#include "FDConnection.h"
#include "FDQuery.h"
#include "SelectionStore.h"
#include "TempRegistry.h"
#include "VatBackup.h"
#include "VatChange.h"
#include "VatShop.h"
#include "uLog.h"
#include "uUtils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

// Runs one statement on a database through an attachment of its own (committed at once).
inline void execOn(const QString &database, const QString &sql)
{
    TFDConnection other;
    other.setParam(QStringLiteral("Database"), database);
    other.setConnected(true);
    TFDQuery q(other);
    q.setSQL(sql);
    q.ExecSQL();
    q.Close();
}

// Texts in failure messages as text, not as raw bytes.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

struct FakeBackup : IVatBackup {
    bool result = true;
    QString reason;                 // what the component says when the backup fails
    std::function<void()> during;   // runs while the backup is made
    int calls = 0;
    QString remote, local;
    bool backup(const QString &remoteDBPath, const QString &localDBPath) override
    {
        ++calls;
        remote = remoteDBPath;
        local = localDBPath;
        if (during)
            during();
        return result;
    }
    QString failureReason() const override { return result ? QString() : reason; }
};

class VatFixture : public ::testing::Test {
protected:
    explicit VatFixture(int products = 120) : shop(products)
    {
        setExeFileNameForTesting(program.filePath(QStringLiteral("plimsoll")));
        initLog();
        registerShop(shop.path());
        setClockForTesting([] { return QDateTime(QDate(2023, 1, 2), QTime(9, 30)); });
        setDialogResponderForTesting([this](const DialogRequest &r) {
            dialogs.append(r);
            if (r.captions.contains(QStringLiteral("&No")) && answerNo)
                return 101;
            return 100;
        });
        conx.setParam(QStringLiteral("Database"), shop.path());
        conx.setConnected(true);
        shop.fillStore(store);
        nodes = shop.nodes();
        before = shop.snapshot();
    }
    ~VatFixture() override
    {
        setDialogResponderForTesting({});
        setClockForTesting({});
        finalLog();
        setExeFileNameForTesting({});
    }

    VatOutcome run(qint32 newVID = VatShop::kZero, bool nvOffice = false)
    {
        change = std::make_unique<TVatChange>(conx, q1, store, nodes, newVID, nvOffice, backup);
        return change->run();
    }

    QStringList auditFiles() const
    {
        return QDir(program.filePath(QStringLiteral("logs")))
            .entryList({QStringLiteral("VatChange-*.csv")}, QDir::Files, QDir::Name);
    }

    // The program's log, as written so far.
    QString logText() const
    {
        QString text;
        const QDir logs(program.filePath(QStringLiteral("logs")));
        for (const QString &name : logs.entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile f(logs.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(f.readAll());
        }
        return text;
    }

    // What the operator was asked or told, in order.
    QStringList dialogTexts() const
    {
        QStringList texts;
        for (const auto &d : dialogs)
            texts << d.text;
        return texts;
    }

    TempRegistry registry;
    QTemporaryDir program;
    VatShop shop;
    TFDConnection conx;
    TFDQuery q1{conx};
    TSelectionStore store;
    QList<ShopNode> nodes;
    FakeBackup backup;
    QList<DialogRequest> dialogs;
    bool answerNo = false;
    QHash<QString, QString> before;
    std::unique_ptr<TVatChange> change;
};
