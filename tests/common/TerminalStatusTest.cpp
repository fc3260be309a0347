// The status line as wide as the terminal has room for: what is given up first when it is narrow,
// and what is always shown.
#include "TerminalStatus.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

struct WidthCase {
    int width;
    const char *shown;
    friend void PrintTo(const WidthCase &c, std::ostream *os) { *os << c.width << " columns"; }
};

// "[37/200] 3 running · 30 done · 1 unreachable · about 4 min left · under way: north:/srv/a.fdb,
// south:/srv/b.fdb, east:/srv/c.fdb" (128 columns).
StatusLine rollout()
{
    StatusLine line;
    line.parts = {QStringLiteral("[37/200] 3 running"), QStringLiteral("30 done"), QStringLiteral("1 unreachable"),
                  QStringLiteral("about 4 min left")};
    line.listLabel = QStringLiteral("under way");
    line.list = {QStringLiteral("north:/srv/a.fdb"), QStringLiteral("south:/srv/b.fdb"),
                 QStringLiteral("east:/srv/c.fdb")};
    return line;
}

class FitStatusLine : public ::testing::TestWithParam<WidthCase> {};

TEST_P(FitStatusLine, GivesUpTheNamesThenThePartsFromTheLast)
{
    const WidthCase &c = GetParam();
    const QString shown = fitStatusLine(rollout(), c.width);
    EXPECT_EQ(shown, QString::fromUtf8(c.shown));
    if (c.width > 0) {
        EXPECT_LE(shown.size(), c.width);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Widths, FitStatusLine,
    ::testing::Values(
        // No limit (not a terminal, or one that does not say), and room for all.
        WidthCase{0,
                  "[37/200] 3 running · 30 done · 1 unreachable · about 4 min left · under way: north:/srv/a.fdb, "
                  "south:/srv/b.fdb, east:/srv/c.fdb"},
        WidthCase{128,
                  "[37/200] 3 running · 30 done · 1 unreachable · about 4 min left · under way: north:/srv/a.fdb, "
                  "south:/srv/b.fdb, east:/srv/c.fdb"},
        // The names from the last, the rest counted; at least one name.
        WidthCase{127,
                  "[37/200] 3 running · 30 done · 1 unreachable · about 4 min left · under way: "
                  "north:/srv/a.fdb, south:/srv/b.fdb, +1 more"},
        WidthCase{120,
                  "[37/200] 3 running · 30 done · 1 unreachable · about 4 min left · under way: "
                  "north:/srv/a.fdb, south:/srv/b.fdb, +1 more"},
        WidthCase{119,
                  "[37/200] 3 running · 30 done · 1 unreachable · about 4 min left · under way: "
                  "north:/srv/a.fdb, +2 more"},
        WidthCase{102,
                  "[37/200] 3 running · 30 done · 1 unreachable · about 4 min left · under way: "
                  "north:/srv/a.fdb, +2 more"},
        // Then the list, then the parts from the last.
        WidthCase{101, "[37/200] 3 running · 30 done · 1 unreachable · about 4 min left"},
        WidthCase{63, "[37/200] 3 running · 30 done · 1 unreachable · about 4 min left"},
        WidthCase{62, "[37/200] 3 running · 30 done · 1 unreachable"},
        WidthCase{44, "[37/200] 3 running · 30 done · 1 unreachable"}, WidthCase{43, "[37/200] 3 running · 30 done"},
        WidthCase{28, "[37/200] 3 running · 30 done"}, WidthCase{27, "[37/200] 3 running"},
        WidthCase{18, "[37/200] 3 running"},
        // The first part alone, cut.
        WidthCase{17, "[37/200] 3 runni…"}, WidthCase{2, "[…"}, WidthCase{1, "…"}),
    [](const auto &info) { return std::to_string(info.param.width) + "Columns"; });

TEST(StatusLine, OfATextSplitsItsParts)
{
    const StatusLine line =
        StatusLine::of(QStringLiteral("waiting for 2023-01-01 00:00 +00:00 \u00b7 3 h 12 min left"));
    EXPECT_EQ(line.parts,
              (QStringList{QStringLiteral("waiting for 2023-01-01 00:00 +00:00"), QStringLiteral("3 h 12 min left")}));
    EXPECT_TRUE(line.list.isEmpty());
    EXPECT_EQ(fitStatusLine(line, 40), QStringLiteral("waiting for 2023-01-01 00:00 +00:00"));
    EXPECT_EQ(fitStatusLine(line, 60), QStringLiteral("waiting for 2023-01-01 00:00 +00:00 \u00b7 3 h 12 min left"));
}

}   // namespace
