// A roll-out killed in the middle of a shop's updates: every shop is all-or-nothing (the shops
// before it changed, it and the shops after it untouched), and the next plimsoll-apply run first
// switches on the trigger the killed run left off, says so, and then changes every shop.
#include "ApplyFixture.h"

namespace {

using namespace applytest;

class ApplyKilled : public ApplyProgram {};

TEST_F(ApplyKilled, EveryShopIsAllOrNothingAndTheNextRunMendsTheTrigger)
{
    std::vector<TestShop> shops;
    shops.push_back(makeTestShop(true, 300, 16, 51));
    shops.push_back(makeTestShop(false, 250, 10, 52));
    shops.push_back(makeTestShop(true, 350, 12, 53));
    SavedSelection selection;
    selection.nodes = {NodeRef::byName(QStringLiteral("NEWSPAPERS")), NodeRef::byId(1, 1)};
    const QString file = writeSelection(QStringLiteral("chain.json"), selection);
    QList<QMap<QString, QString>> before, expected;
    QStringList databases;
    for (const TestShop &s : shops) {
        before << codes(s.database());
        expected << changed(s.database(), selection, before.last());
        databases << s.database();
        ASSERT_NE(expected.last(), before.last());
    }

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(VATCHANGE_APPLYCRASHDRIVER),
                QStringList{file, QStringLiteral("2"), QStringLiteral("15"), folder.path()} + databases);
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();

    EXPECT_EQ(codes(databases[0]), expected[0]);
    EXPECT_TRUE(triggerActive(databases[0]));
    EXPECT_EQ(codes(databases[1]), before[1]);
    EXPECT_FALSE(triggerActive(databases[1]));
    EXPECT_EQ(codes(databases[2]), before[2]);
    EXPECT_TRUE(triggerActive(databases[2]));
    EXPECT_EQ(triggersMarkedOff(), QStringList{databases[1]});

    const ProgramRun r = run({QStringLiteral("--selection"), file, databases[0], databases[1], databases[2]});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    const QStringList lines = r.lines();
    ASSERT_EQ(lines.size(), 4) << r.out.toStdString();
    EXPECT_EQ(lines[0],
              databases[1]
                  + QStringLiteral(": TAU_DEPT was left off by a run that did not finish: switched "
                                   "on again"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(codes(databases[i]), expected[i]) << databases[i].toStdString();
        EXPECT_TRUE(triggerActive(databases[i])) << databases[i].toStdString();
    }
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
}

}   // namespace
