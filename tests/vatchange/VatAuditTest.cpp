// Audit files of changes run side by side (a roll-out's shops on threads of their own) that start
// in the same millisecond: each run gets a file of its own.
#include "VatAudit.h"
#include "Clock.h"
#include "Errors.h"

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs whose clocks read the same moment, started at once on threads of their own.
void startTogether(int round)
{
    SCOPED_TRACE(round);
    QTemporaryDir dir;
    constexpr int kRuns = 16;
    std::atomic<int> ready{0};
    std::atomic<int> failed{0};
    std::vector<QString> names(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (ready < kRuns) {
            }
            try {
                TVatAudit audit(QStringLiteral("shop%1.fdb").arg(i), {}, false, dir.path());
                names[size_t(i)] = audit.fileName();
                audit.markComplete();
            } catch (const PlimsollError &) {
                ++failed;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), kRuns);
    // Each file holds its own run.
    for (int i = 0; i < kRuns; ++i) {
        QFile f(names[size_t(i)]);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << i;
        EXPECT_TRUE(f.readLine().contains(QStringLiteral(",database,shop%1.fdb").arg(i).toUtf8())) << i;
    }
}

}   // namespace

TEST(VatAuditFiles, RunsStartingTogetherGetFilesOfTheirOwn)
{
    setClockForTesting([] { return QDateTime(QDate(2023, 1, 2), QTime(9, 30)); });
    for (int round = 0; round < 20; ++round)
        startTogether(round);
    setClockForTesting({});
}

// An audit file lists the shop's rows: readable by its owner and group alone, and never written
// through a link someone put where its name is.
TEST(VatAuditFiles, AreReadableByOwnerAndGroupAloneAndNeverFollowALink)
{
    setClockForTesting([] { return QDateTime(QDate(2023, 1, 2), QTime(9, 30)); });
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim"));
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("untouched");
    }
    const QString planted = dir.filePath(QStringLiteral("VatChange-20230102-093000-000.csv"));
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(planted).constData()), 0);
    QString name;
    {
        TVatAudit audit(QStringLiteral("shop.fdb"), {}, false, dir.path());
        audit.markComplete();
        name = audit.fileName();
    }
    EXPECT_EQ(name, dir.filePath(QStringLiteral("VatChange-20230102-093000-000-2.csv")));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(name).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("untouched"));
    setClockForTesting({});
}
