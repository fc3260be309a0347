// PLIMSOLL_READY_FILE on the program as built: the ready line comes only once the grid holds the
// first department's products, and the program then ends by itself as "Close" ends it.
#include "FDConnection.h"
#include "ShopMaker.h"
#include "TempRegistry.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>

namespace {

QString scalar(const QString &database, const QString &sql)
{
    TFDConnection conx;
    conx.setParam(QStringLiteral("Database"), database);
    conx.setConnected(true);
    TFDQuery q(conx);
    q.setSQL(sql);
    q.Open();
    return q.Eof() ? QString() : q.fieldAsText(0);
}

qint64 monotonicMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TEST(ReadyFile, IsWrittenWithTheFirstDepartmentsProductsInTheGridAndTheProgramEnds)
{
    shop::ScratchDatabase db;
    shop::ShopRecipe recipe;
    recipe.database = db.path();
    recipe.products = 600;
    shop::makeShop(recipe);
    // The shop's busiest department is the only one the window shows (every other one becomes a
    // fuel department, which the window leaves out with its sub-departments): the products its
    // grid must hold are then known from the database alone.
    const QString dept = scalar(db.path(),
                                QStringLiteral("select first 1 p.DEPT_ID from TBL_PRODUCTS p join TBL_DEPARTMENTS d "
                                               "on d.DEPT_ID = p.DEPT_ID where d.IS_ACTIVE = 'Y' and d.DEPT_ID > 0 "
                                               "and d.REPORT_GROUP <> 1 group by p.DEPT_ID order by count(*) desc"));
    ASSERT_FALSE(dept.isEmpty());
    shop::runSql(db.path(), {QStringLiteral("update TBL_DEPARTMENTS set REPORT_GROUP = 1 where DEPT_ID <> ") + dept});
    const int expectedRows =
        scalar(db.path(), QStringLiteral("select count(*) from TBL_PRODUCTS where DEPT_ID = ") + dept).toInt();
    ASSERT_GT(expectedRows, 1);

    TempRegistry registry;
    shop::RegistrySpec reg;
    reg.localPath = db.path();
    reg.serverPath = db.path();
    shop::writeRegistry(reg);

    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString readyFile = scratch.filePath(QStringLiteral("ready"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PLIMSOLL_READY_FILE"), readyFile);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess plimsoll;
    plimsoll.setProcessEnvironment(env);
    plimsoll.setProcessChannelMode(QProcess::MergedChannels);
    const qint64 before = monotonicMicroseconds();
    plimsoll.start(QCoreApplication::applicationDirPath() + QStringLiteral("/plimsoll"), {});
    ASSERT_TRUE(plimsoll.waitForStarted(10000)) << qPrintable(plimsoll.errorString());
    // It ends by itself once ready; a message box waiting for an answer would keep it.
    const bool ended = plimsoll.waitForFinished(60000);
    const qint64 after = monotonicMicroseconds();
    if (!ended) {
        plimsoll.kill();
        plimsoll.waitForFinished(10000);
    }
    const QString output = QString::fromLocal8Bit(plimsoll.readAll());
    ASSERT_TRUE(ended) << "still running after 60 s\n" << qPrintable(output);
    EXPECT_EQ(plimsoll.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(plimsoll.exitCode(), 0) << qPrintable(output);

    QFile file(readyFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no ready file\n" << qPrintable(output);
    const QByteArray text = file.readAll();
    ASSERT_TRUE(text.endsWith('\n')) << text.constData();
    const QList<QByteArray> fields = text.trimmed().split(' ');
    ASSERT_EQ(fields.size(), 4) << text.constData();
    EXPECT_EQ(fields[0], "ready");
    // The moment lies on the same clock as this process's, between the start and the end.
    const qint64 at = fields[1].toLongLong();
    EXPECT_GT(at, before);
    EXPECT_LT(at, after);
    // A Qt widget program with the engine loaded holds far more than 10 MB at its peak.
    EXPECT_GT(fields[2].toLongLong(), 10 * 1024);
    EXPECT_EQ(fields[3].toInt(), expectedRows) << text.constData();
}

}   // namespace
