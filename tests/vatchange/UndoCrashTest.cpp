// An undo killed at any step leaves the database either fully undone or as the change left it,
// and the next start leaves TAU_DEPT active.
#include "UndoFixture.h"

#include <QProcess>
#include <ostream>

namespace {

struct UndoCrashCase {
    const char *name;
    const char *step;
    int n;
    bool undone;   // whether the undo is there afterwards
};

void PrintTo(const UndoCrashCase &c, std::ostream *os)
{
    *os << c.name << " (killed at " << c.step << ' ' << c.n << ", undo " << (c.undone ? "kept" : "absent") << ')';
}

class VatUndoCrashTest : public UndoFixture, public ::testing::WithParamInterface<UndoCrashCase> {};

}   // namespace

TEST_P(VatUndoCrashTest, KilledUndoIsAllOrNothingAndTheTriggerComesBack)
{
    const UndoCrashCase c = GetParam();
    const QString file = commitChange();
    conx.Close();   // the embedded engine: the child needs the database to itself

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral(VATCHANGE_UNDO_CRASHDRIVER),
                {shop.path(), file, QString::fromLatin1(c.step), QString::number(c.n), program.path()});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);

    const QStringList after = allRows(shop.path());
    EXPECT_EQ(after, c.undone ? beforeChange : afterChange);
    EXPECT_EQ(shop.triggerActive(), c.undone);
    EXPECT_EQ(triggersMarkedOff(), c.undone ? QStringList() : QStringList{shop.path()});

    // The next start mends a trigger left off, and the undo can be run again.
    recoverTriggers();
    EXPECT_TRUE(shop.triggerActive());
    EXPECT_TRUE(triggersMarkedOff().isEmpty());
    EXPECT_EQ(allRows(shop.path()), after);
    EXPECT_EQ(undo(file), c.undone ? kUndoNothingChanged : kUndoAllRestored) << err.toStdString();
    EXPECT_EQ(allRows(shop.path()), beforeChange);
}

INSTANTIATE_TEST_SUITE_P(Kill, VatUndoCrashTest,
                         ::testing::Values(UndoCrashCase{"AfterTriggerOff", "trigger-off", 0, false},
                                           UndoCrashCase{"HalfwayThroughTheRows", "update", 22, false},
                                           UndoCrashCase{"AfterTheCommit", "committed", 0, true}),
                         [](const auto &info) { return std::string(info.param.name); });
