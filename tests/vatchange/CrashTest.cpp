// A run killed at any step leaves the database either fully changed or untouched, and the next
// start leaves TAU_DEPT active.
#include "VatFixture.h"

#include "TriggerRecord.h"

#include <QProcess>
#include <ostream>

namespace {

struct CrashCase {
    const char *name;
    const char *step;
    int n;
    bool changed;   // whether the change is there afterwards
};

// The case as the test list shows it (instead of its raw bytes).
void PrintTo(const CrashCase &c, std::ostream *os)
{
    *os << c.name << " (killed at " << c.step << ' ' << c.n << ", change " << (c.changed ? "kept" : "absent") << ')';
}

class VatCrashTest : public VatFixture, public ::testing::WithParamInterface<CrashCase> {};

QHash<QString, QString> expectedChange(const VatShop &shop, QHash<QString, QString> rows)
{
    rows.insert(QStringLiteral("D:1"), QStringLiteral("7/7"));
    for (const ShopProduct &p : shop.products())
        if (p.dept == 2)
            rows.insert(QStringLiteral("P:%1").arg(p.sid), QStringLiteral("7"));
    return rows;
}

}   // namespace

TEST_P(VatCrashTest, KilledRunIsAllOrNothingAndTheTriggerComesBack)
{
    const CrashCase c = GetParam();
    conx.Close();   // the embedded engine: the child needs the database to itself

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral(VATCHANGE_CRASHDRIVER),
                {shop.path(), QString::fromLatin1(c.step), QString::number(c.n), program.path()});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);

    const auto after = shop.snapshot();
    EXPECT_EQ(after, c.changed ? expectedChange(shop, before) : before);

    // Killed before the commit the trigger is still off and noted; after it, on and not noted.
    EXPECT_EQ(shop.triggerActive(), c.changed);
    EXPECT_EQ(triggersMarkedOff(), c.changed ? QStringList() : QStringList{shop.path()});

    // The next start mends a trigger left off.
    recoverTriggers();
    EXPECT_TRUE(shop.triggerActive());
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
    EXPECT_EQ(shop.snapshot(), after);
}

INSTANTIATE_TEST_SUITE_P(Kill, VatCrashTest,
                         ::testing::Values(CrashCase{"AfterTriggerOff", "trigger-off", 0, false},
                                           CrashCase{"DuringUpdates", "update", 15, false},
                                           CrashCase{"WhileDoneIsUp", "committed", 0, true}),
                         [](const auto &info) { return std::string(info.param.name); });
