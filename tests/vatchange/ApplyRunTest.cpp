// A roll-out's shops run N at a time in this process: each thread must work on its own shop and
// write its own result, while the caller keeps its copy of the run's options (as plimsoll-apply's
// command line does), so that the run's list of databases shares its data with the caller's.

#include "ApplyRun.h"
#include "TempRegistry.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mutex>
#include <ostream>

void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

TEST(ApplyRun, ShopsRunInParallelEachKeepTheirOwnDatabaseAndResult)
{
    // Databases that do not exist: every shop ends no-database at once, and the client library's
    // message names the file it was given. A registry of its own: no trigger noted as left off.
    TempRegistry registry;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList databases;
    for (int i = 0; i < 16; ++i)
        databases << dir.filePath(QStringLiteral("shop-%1.fdb").arg(i));
    ApplyRunOptions options;
    options.selection.nodes = {NodeRef::byName(QStringLiteral("NEWSPAPERS"))};
    options.databases = databases;
    options.jobs = 4;

    // Two threads detaching a shared list at once happens seldom enough to need many rounds
    // without ThreadSanitizer (which finds it in the first).
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        std::mutex linesMutex;
        QStringList lines;
        TApplyRun run(options, [&](const QString &line) {
            const std::lock_guard lock(linesMutex);
            lines << line;
        });
        const QList<ShopResult> results = run.run();

        ASSERT_EQ(results.size(), databases.size());
        for (qsizetype i = 0; i < databases.size(); ++i) {
            const ShopResult &r = results.at(i);
            EXPECT_EQ(r.database, databases.at(i));
            EXPECT_EQ(r.outcome, ShopOutcome::NoDatabase) << shopOutcomeName(r.outcome).toStdString();
            EXPECT_TRUE(r.messages.join(u' ').contains(QLatin1Char('"') + databases.at(i) + QLatin1Char('"')))
                << r.messages.join(u' ').toStdString();
        }
        EXPECT_EQ(TApplyRun::exitCode(results), 1);
        // One line per shop, each naming its own shop.
        ASSERT_EQ(lines.size(), databases.size());
        for (const QString &database : databases)
            EXPECT_EQ(lines.filter(database + QStringLiteral(": no-database: ")).size(), 1) << database.toStdString();
    }
    EXPECT_EQ(options.databases, databases);
}

}   // namespace
