#pragma once
// Fixtures of the database tests: a scratch shop database (schema only, or a generated shop),
// a second attachment to look at it from outside, and the rule for server tests.

#include "FDConnection.h"
#include "ShopMaker.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

namespace dbtest {

// The server on 127.0.0.1 is started by test.sh; a server test fails when it cannot reach it,
// unless PLIMSOLL_NO_SERVER=1 says this run has none.
inline bool serverTestsOff()
{
    return qEnvironmentVariable("PLIMSOLL_NO_SERVER") == QLatin1String("1");
}

inline void connect(TFDConnection &conx, const QString &database)
{
    conx.setParam(QStringLiteral("Database"), database);
    conx.setConnected(true);
}

// The first column of the first row of a select, read through a connection of its own (so it
// sees only what is committed).
inline QString scalarFromOutside(const QString &database, const QString &sql)
{
    TFDConnection other;
    connect(other, database);
    TFDQuery q(other);
    q.setSQL(sql);
    q.Open();
    return q.Eof() ? QString() : q.fieldAsText(0);
}

// A database with the back-office schema and no rows; the test adds its own.
class EmptyShop : public ::testing::Test {
protected:
    explicit EmptyShop(bool viaServer = false) : db(viaServer) {}

    void SetUp() override { shop::createEmptyShop(db.connectionString()); }

    QString database() const { return db.connectionString(); }
    void fill(const QStringList &sql) { shop::runSql(database(), sql); }
    QString outside(const QString &sql) const { return scalarFromOutside(database(), sql); }

    shop::ScratchDatabase db;
};

}   // namespace dbtest
