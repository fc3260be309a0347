// The page of a roll-out and its JUnit XML from reports of plimsoll-apply: a damaged or foreign
// report is refused with its name and what is wrong; reports of one selection are merged, of
// several refused unless allowed; what comes from a report stays text in the page and the XML;
// the commands to copy survive a POSIX shell; the colours meet WCAG AA; and plimsoll-report itself
// (exit codes, what it refuses before it writes anything). The page in a real browser is
// tests/app/report_page_test.py.
#include "ProgramRun.h"
#include "RolloutJUnit.h"
#include "RolloutNextStep.h"
#include "RolloutReportInput.h"
#include "RolloutReportPage.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <cmath>
#include <gtest/gtest.h>
#include <ostream>

// Lets googletest print a QString in a failed expectation as quoted UTF-8 text instead of as raw
// bytes.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The selection_sha256 that reportBytes gives each report unless a test passes another. The other
// hashes here (64 'c', 64 'e') have the same length of 64 hex characters, so only the value
// differs.
const QString kSha = QStringLiteral("896b6fd5940d8810300c38332a68f2c1e540fd7861f9fd585bf3ec72f9b38455");

// Builds one shop row with every count filled, an empty message, one try and 0.25 seconds. Tests
// change one field to make one fault at a time.
QJsonObject shop(const QString &database, const QString &outcome, const QString &started = {},
                 const QString &ended = {})
{
    QJsonObject o{{QStringLiteral("database"), database}, {QStringLiteral("outcome"), outcome},
                  {QStringLiteral("departments"), 1},     {QStringLiteral("sub_departments"), 4},
                  {QStringLiteral("l3_departments"), 2},  {QStringLiteral("products"), 20},
                  {QStringLiteral("message"), QString()}, {QStringLiteral("tries"), 1},
                  {QStringLiteral("seconds"), 0.25}};
    // Times are added only when given, so a default row has neither "started" nor "ended".
    // MergesTheRunsOfOneSelection relies on this for its null lastEnd().
    if (!started.isEmpty())
        o.insert(QStringLiteral("started"), started);
    if (!ended.isEmpty())
        o.insert(QStringLiteral("ended"), ended);
    return o;
}

// extra is taken by copy and filled last. The caller's keys ("at", "selection", "target") are
// kept, and "report", "selection_sha256" and "shops" always overwrite any same key in it.
QByteArray reportBytes(const QJsonArray &shops, const QString &sha = kSha, QJsonObject extra = {})
{
    extra.insert(QStringLiteral("report"), QStringLiteral("plimsoll-apply"));
    extra.insert(QStringLiteral("selection_sha256"), sha);
    extra.insert(QStringLiteral("shops"), shops);
    return QJsonDocument(extra).toJson();
}

// Fixes the made time and madeBy, so the page depends only on the reports. combineRolloutReports
// runs first and throws ERolloutInput for mixed selections when allowMixed is false.
QString pageOf(const QList<RolloutReport> &reports, bool allowMixed = false)
{
    RolloutPageOptions options;
    options.made = QDateTime::fromString(QStringLiteral("2023-01-01T08:00:00Z"), Qt::ISODate);
    options.madeBy = QStringLiteral("plimsoll-report test");
    return QString::fromUtf8(rolloutPageHtml(combineRolloutReports(reports, allowMixed), options));
}

// A damaged or foreign file is refused with its name and the place and kind of the fault.
TEST(RolloutReportInput, RefusesWhatIsNoReportWithItsNameAndWhatIsWrong)
{
    const QByteArray good = reportBytes({shop(QStringLiteral("/a.fdb"), QStringLiteral("done"))});
    QByteArray cut = good;
    // Dropping the last 20 bytes leaves the JSON unclosed, so the parser fails at a place the
    // message names as "(line ".
    cut.chop(20);
    QJsonObject badTime = shop(QStringLiteral("/a.fdb"), QStringLiteral("done"));
    badTime.insert(QStringLiteral("started"), QStringLiteral("yesterday"));
    QJsonObject badCount = shop(QStringLiteral("/a.fdb"), QStringLiteral("done"));
    // The count is given as the text "20", not as a number. That is refused like a negative or
    // fractional count would be.
    badCount.insert(QStringLiteral("products"), QStringLiteral("20"));
    QJsonObject noDatabase = shop(QStringLiteral("/a.fdb"), QStringLiteral("done"));
    noDatabase.remove(QStringLiteral("database"));
    QJsonObject badChange = shop(QStringLiteral("/a.fdb"), QStringLiteral("done"));
    badChange.insert(QStringLiteral("changes"), QJsonArray{QJsonObject{{QStringLiteral("table"), 3}}});
    QJsonObject otherSelection = shop(QStringLiteral("/a.fdb"), QStringLiteral("done"));
    // A shop row may carry its own selection_sha256. It must equal the report's, and "ab" does
    // not.
    otherSelection.insert(QStringLiteral("selection_sha256"), QStringLiteral("ab"));
    // Each case pairs the bytes with a piece of the expected message. The pieces name the JSON
    // path of the fault (e.g. shops[0].changes[0].table), so a maintainer sees where in the file
    // it is.
    const struct {
        QByteArray bytes;
        const char *says;
    } cases[] = {
        {"", "the file is empty"},
        {cut, "it is no JSON (line "},
        {"[1, 2]", "an object with \"shops\" is expected"},
        {R"({"name": "inventory", "items": []})", "it has no list \"shops\""},
        {R"({"shops": [], "report": "stock-take", "selection_sha256": "x"})", "a report of 'stock-take'"},
        {R"({"shops": []})", "it has no \"selection_sha256\""},
        {reportBytes({QJsonValue(3)}), "shops[0]: a shop (an object) is expected"},
        {reportBytes({noDatabase}), "shops[0]: \"database\" is missing"},
        {reportBytes({shop(QStringLiteral(" "), QStringLiteral("done"))}), "shops[0].database: it is empty"},
        {reportBytes({shop(QStringLiteral("/a.fdb"), QStringLiteral("finished"))}),
         "shops[0].outcome: 'finished' is no outcome of plimsoll-apply"},
        {reportBytes({badTime}), "shops[0].started: 'yesterday' is no time"},
        {reportBytes({badCount}), "shops[0].products: a whole number of 0 or more is expected"},
        {reportBytes({badChange}), "shops[0].changes[0].table: a text is expected"},
        {reportBytes({otherSelection}), "shops[0].selection_sha256: the shop was run with another selection"},
        {reportBytes({shop(QStringLiteral("/a.fdb"), QStringLiteral("done")),
                      shop(QStringLiteral("/a.fdb"), QStringLiteral("refused"))}),
         "shops[1]: the database /a.fdb is listed twice (also as shops[0])"},
    };
    // Every case must throw ERolloutInput. A case that parses is reported with its bytes and the
    // loop goes on to the next case.
    for (const auto &c : cases) {
        try {
            parseRolloutReport(c.bytes, QStringLiteral("night.json"));
            ADD_FAILURE() << "accepted: " << c.bytes.toStdString();
        } catch (const ERolloutInput &e) {
            // Every message starts with the name the caller passed, not a path taken from the
            // bytes. With several inputs, the user learns which file is wrong.
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("night.json: "))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.says))) << e.message().toStdString();
        }
    }
    // The unchanged fixture still parses. This proves each refusal above comes from the one field
    // that case changed.
    EXPECT_EQ(parseRolloutReport(good, QStringLiteral("night.json")).shops.size(), 1);
}

// A shop named by a run and by its --resume run is shown as the newest report that ran it left it.
TEST(RolloutReportInput, MergesTheRunsOfOneSelection)
{
    // The first run. It has an "at" time and start times just after midnight: /a.fdb done, /b.fdb
    // unreachable, /c.fdb refused.
    const RolloutReport night = parseRolloutReport(
        reportBytes(
            {shop(QStringLiteral("/a.fdb"), QStringLiteral("done"), QStringLiteral("2023-01-01T00:00:01Z")),
             shop(QStringLiteral("/b.fdb"), QStringLiteral("unreachable"), QStringLiteral("2023-01-01T00:00:02Z")),
             shop(QStringLiteral("/c.fdb"), QStringLiteral("refused"), QStringLiteral("2023-01-01T00:00:03Z"))},
            kSha, {{QStringLiteral("at"), QStringLiteral("2023-01-01T00:00:00Z")}}),
        QStringLiteral("night.json"));
    // The --resume run skips /a.fdb without a start time but gives it the group "north". It also
    // finishes /b.fdb, refuses /c.fdb again and adds /d.fdb.
    QJsonObject skippedA = shop(QStringLiteral("/a.fdb"), QStringLiteral("skipped"));
    skippedA.insert(QStringLiteral("group"), QStringLiteral("north"));
    const RolloutReport morning = parseRolloutReport(
        reportBytes({skippedA,
                     shop(QStringLiteral("/b.fdb"), QStringLiteral("done"), QStringLiteral("2023-01-01T07:00:00Z")),
                     shop(QStringLiteral("/c.fdb"), QStringLiteral("refused"), QStringLiteral("2023-01-01T07:00:01Z")),
                     shop(QStringLiteral("/d.fdb"), QStringLiteral("done"), QStringLiteral("2023-01-01T07:00:02Z"))}),
        QStringLiteral("morning.json"));
    // Given in either order: the reports go oldest first.
    for (const QList<RolloutReport> &given : {QList{night, morning}, QList{morning, night}}) {
        // Both reports share kSha, so allowMixed false must still give one rollout and no
        // exception.
        const QList<Rollout> rollouts = combineRolloutReports(given, false);
        ASSERT_EQ(rollouts.size(), 1);
        const Rollout &r = rollouts.first();
        EXPECT_EQ(r.sources, (QStringList{QStringLiteral("night.json"), QStringLiteral("morning.json")}));
        // Only night.json has "at", so the rollout's time text comes from it.
        EXPECT_EQ(r.atText, QStringLiteral("2023-01-01T00:00:00Z"));
        QMap<QString, QString> outcomes;
        for (const RolloutShop &s : r.shops)
            outcomes.insert(s.database, s.outcome + QLatin1Char('@') + s.source);
        // /a.fdb keeps the night's done: the morning's skipped row does not replace an outcome the
        // shop already reached. /b.fdb and /c.fdb take the morning's rows.
        EXPECT_EQ(outcomes.value(QStringLiteral("/a.fdb")), QStringLiteral("done@night.json"));
        EXPECT_EQ(outcomes.value(QStringLiteral("/b.fdb")), QStringLiteral("done@morning.json"));
        EXPECT_EQ(outcomes.value(QStringLiteral("/c.fdb")), QStringLiteral("refused@morning.json"));
        // Four shops, a to d, each once, though a, b and c appear in both reports.
        EXPECT_EQ(outcomes.size(), 4);
        // Done counts /a.fdb, /b.fdb and /d.fdb. The unreachable and refused rows that were
        // replaced are not counted.
        EXPECT_EQ(r.totals().value(QStringLiteral("done")), 3);
        // The first shop is /a.fdb. It takes the later row's group, though not its outcome.
        EXPECT_EQ(r.shops.first().group, QStringLiteral("north"));   // the group a later row gave it
        // The earliest start among the kept rows is /a.fdb's 00:00:01 from the night run.
        EXPECT_EQ(r.firstStart(), QDateTime::fromString(QStringLiteral("2023-01-01T00:00:01Z"), Qt::ISODate));
        // No row has "ended", so lastEnd() is a null QDateTime rather than a guess.
        EXPECT_EQ(r.lastEnd(), QDateTime());
    }
}

TEST(RolloutReportInput, ReportsOfOtherSelectionsAreRefusedUnlessAllowedAndThenShownApart)
{
    const RolloutReport a = parseRolloutReport(reportBytes({shop(QStringLiteral("/a.fdb"), QStringLiteral("done"))}),
                                               QStringLiteral("a.json"));
    // A hash of the right form that differs from kSha. Only the value makes b a report of another
    // selection.
    const QString otherSha(64, u'c');
    const RolloutReport b =
        parseRolloutReport(reportBytes({shop(QStringLiteral("/b.fdb"), QStringLiteral("refused"))}, otherSha,
                                       {{QStringLiteral("selection"), QStringLiteral("fuel.json")}}),
                           QStringLiteral("b.json"));
    // The shop's own selection_sha256 is the report's in the fixture; b's shop says another one.
    try {
        combineRolloutReports({a, b}, false);
        ADD_FAILURE() << "mixed selections accepted";
    } catch (const ERolloutInput &e) {
        // The message names both files and the option that would allow them, so the user knows how
        // to proceed.
        EXPECT_TRUE(e.message().contains(QStringLiteral("a.json and b.json are reports of different selections")))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("--allow-mixed"))) << e.message().toStdString();
    }
    const QList<Rollout> both = combineRolloutReports({a, b}, true);
    ASSERT_EQ(both.size(), 2);
    // The rollouts keep the given order, and only b named a selection file.
    EXPECT_EQ(both[1].selections, QStringList{QStringLiteral("fuel.json")});
    const QString page = pageOf({a, b}, true);
    // a has no "selection" key, so its heading is checked only up to the colon.
    EXPECT_TRUE(page.contains(QStringLiteral("Selection 1 of 2: ")));
    EXPECT_TRUE(page.contains(QStringLiteral("Selection 2 of 2: fuel.json")));
    // Each selection gets its own section of the page.
    EXPECT_EQ(page.count(QStringLiteral("<section class=\"rollout\"")), 2);
}

// Names, groups, messages, descriptions and paths with markup are text in the page: no element and
// no script of theirs, and the data block cannot be ended by them.
TEST(RolloutReportPage, WhatComesFromAReportStaysText)
{
    // Holds both quote kinds, a script element, an img with a handler, an entity and a second
    // "</script>". The last one would end a script block if written raw.
    const QString evil = QStringLiteral("x'\"<script>alert(1)</script><img src=x onerror=alert(2)>&amp;</script>");
    QJsonObject s = shop(QStringLiteral("/shops/") + evil + QStringLiteral(".fdb"), QStringLiteral("refused"),
                         QStringLiteral("2023-01-01T00:00:01Z"), QStringLiteral("2023-01-01T00:00:02Z"));
    s.insert(QStringLiteral("group"), evil);
    s.insert(QStringLiteral("message"), evil);
    s.insert(QStringLiteral("audit"), evil);
    s.insert(QStringLiteral("target_vat_id"), 5);
    s.insert(QStringLiteral("target_vat_description"), evil);
    s.insert(QStringLiteral("vat_codes"), QJsonObject{{QStringLiteral("3"), evil}});
    QJsonObject done = shop(QStringLiteral("/shops/ok.fdb"), QStringLiteral("done"));
    done.insert(QStringLiteral("changes"),
                QJsonArray{QJsonObject{{QStringLiteral("table"), QStringLiteral("TBL_PRODUCTS")},
                                       {QStringLiteral("from"), 3},
                                       {QStringLiteral("to"), 5},
                                       {QStringLiteral("rows"), 20}}});
    done.insert(QStringLiteral("vat_codes"), QJsonObject{{QStringLiteral("3"), evil}});
    // The evil text is also the report's source name and its selection and target, so every place
    // a name can show up is tried.
    const RolloutReport report =
        parseRolloutReport(reportBytes({s, done}, kSha,
                                       {{QStringLiteral("selection"), evil},
                                        {QStringLiteral("target"), evil},
                                        {QStringLiteral("at"), QStringLiteral("2023-01-01T00:00:00Z")}}),
                           evil);
    const QString page = pageOf({report});
    // Exactly two script openings: the data block and the page's own script. None of the report's
    // texts adds a third.
    EXPECT_EQ(page.count(QStringLiteral("<script")), 2);   // the data and the page's own script
    EXPECT_EQ(page.count(QStringLiteral("</script")), 2);
    EXPECT_FALSE(page.contains(QStringLiteral("<img")));
    EXPECT_FALSE(page.contains(QStringLiteral("onerror=alert(2)>")));
    // The escaped form appears in the page, so the text is shown, not dropped.
    EXPECT_TRUE(page.contains(htmlText(evil)));
    EXPECT_TRUE(htmlText(evil).contains(QStringLiteral("&lt;script&gt;")));
    // Neither quote survives htmlText, so the text cannot end an attribute value either.
    EXPECT_FALSE(htmlText(evil).contains(u'\''));
    EXPECT_FALSE(htmlText(evil).contains(u'"'));
    // The data block: JSON without "<", ">" or "&", read back as the same text.
    const qsizetype start = page.indexOf(QStringLiteral("class=\"shop-data\""));
    const qsizetype open = page.indexOf(u'>', start) + 1;
    const QString data = page.mid(open, page.indexOf(QStringLiteral("</script>"), open) - open);
    // The JSON holds no raw '<', '>' or '&'. Since it still reads back as evil, which has all
    // three, they must be written as JSON escapes.
    EXPECT_FALSE(data.contains(u'<') || data.contains(u'>') || data.contains(u'&'));
    const QJsonArray rows = QJsonDocument::fromJson(data.toUtf8()).array();
    ASSERT_EQ(rows.size(), 2);
    // rows[0] is the refused shop. Two of its columns must equal evil character for character, so
    // the escaping is undone on reading.
    EXPECT_EQ(rows[0].toArray()[13].toString(), evil);
    EXPECT_EQ(rows[0].toArray()[1].toString(), evil);
}

// The page's Content-Security-Policy names the hashes of the very style and script it holds: a
// browser runs them, and nothing else.
TEST(RolloutReportPage, ItsPolicyAllowsItsOwnStyleAndScriptAndNoRequest)
{
    const QString page = pageOf({parseRolloutReport(
        reportBytes({shop(QStringLiteral("/a.fdb"), QStringLiteral("done"))}), QStringLiteral("a.json"))});
    // Returns the text after the first occurrence of open, up to the next occurrence of close.
    const auto between = [&](const QString &open, const QString &close) {
        const qsizetype from = page.indexOf(open) + open.size();
        return page.mid(from, page.indexOf(close, from) - from);
    };
    const QString style = between(QStringLiteral("<style>"), QStringLiteral("</style>"));
    // "<script>" with no attributes matches the page's own script only. The data block's tag
    // carries a class attribute.
    const QString script = between(QStringLiteral("<script>"), QStringLiteral("</script>"));
    // A CSP hash source is the base64 of the SHA-256 of the element's exact UTF-8 text. One
    // changed byte in the style or script stops the browser running it.
    const auto hash = [](const QString &text) {
        return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toBase64());
    };
    // The policy must start with default-src 'none' and then name exactly one hash each for style
    // and script, in that order.
    const QRegularExpressionMatch policy =
        QRegularExpression(QStringLiteral("Content-Security-Policy\" content=\"default-src 'none'; "
                                          "style-src 'sha256-([^']+)'; script-src 'sha256-([^']+)'; "))
            .match(page);
    ASSERT_TRUE(policy.hasMatch());
    EXPECT_EQ(policy.captured(1), hash(style));
    EXPECT_EQ(policy.captured(2), hash(script));
    // Nothing to fetch: no URL of a scheme, no link, no import.
    EXPECT_FALSE(page.contains(QStringLiteral("http://")) || page.contains(QStringLiteral("https://")));
    EXPECT_FALSE(page.contains(QStringLiteral("<link")) || page.contains(QStringLiteral("@import"))
                 || page.contains(QStringLiteral("url(")));
    EXPECT_FALSE(page.contains(QStringLiteral("innerHTML")) || page.contains(QStringLiteral("outerHTML"))
                 || page.contains(QStringLiteral("insertAdjacentHTML"))
                 || page.contains(QStringLiteral("document.write")));
}

// WCAG relative luminance of a "#rrggbb" colour. Channel i is read from characters 1+2i and 2+2i,
// linearised, then weighted. For example, "#ffffff" gives c = 1 for each channel, and
// (1.055/1.055)^2.4 = 1, so the sum is 1. "#000000" gives 0.
double luminance(const QString &hex)
{
    double sum = 0;
    const double weights[] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
        const double c = hex.mid(1 + 2 * i, 2).toInt(nullptr, 16) / 255.0;
        sum += weights[i] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return sum;
}

// Every outcome's colour carries white text and stands on the white page at 4.5:1 at least (WCAG
// AA for text), and every outcome has its word.
TEST(RolloutReportPage, OutcomeColoursMeetWcagAaAndHaveTheirWords)
{
    // The styles list the outcomes in the same order, one each. The loop below relies on index i
    // matching.
    ASSERT_EQ(rolloutOutcomeStyles().size(), rolloutOutcomes().size());
    for (qsizetype i = 0; i < rolloutOutcomes().size(); ++i) {
        const RolloutOutcomeStyle &s = rolloutOutcomeStyles()[i];
        EXPECT_EQ(QString::fromLatin1(s.outcome), rolloutOutcomes()[i]);
        // White text has luminance 1, so the ratio is 1.05/(L+0.05). Reaching 4.5 needs L ≤
        // 1.05/4.5 − 0.05 ≈ 0.183.
        const double ratio = (1.0 + 0.05) / (luminance(QString::fromLatin1(s.colour)) + 0.05);
        EXPECT_GE(ratio, 4.5) << s.outcome << " " << s.colour;
        EXPECT_GT(qstrlen(s.word), 0u);
    }
}

// Quoting survives a real shell: what it prints is the text as it was.
TEST(RolloutNextStep, CommandsQuoteTheirArgumentsForAPosixShell)
{
    // Plain path, space and colon, single quote and shell metacharacters, non-ASCII and a tab, the
    // empty string, and a leading dash.
    const QStringList texts{QStringLiteral("/srv/shops/a.fdb"),
                            QStringLiteral("host:/srv/shop 2.fdb"),
                            QStringLiteral("it's $(touch pwned) `id` \"x\" ; & | * ~ \\"),
                            QStringLiteral("café\ttab"),
                            QString(),
                            QStringLiteral("--dry-run")};
    for (const QString &text : texts) {
        QProcess sh;
        // If the quoting splits a text, printf %s prints the words joined without their space.
        // "host:/srv/shop 2.fdb" would come back as "host:/srv/shop2.fdb", and the check below
        // fails.
        sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf %s ") + shellQuoted(text)});
        ASSERT_TRUE(sh.waitForFinished(10000));
        EXPECT_EQ(QString::fromUtf8(sh.readAllStandardOutput()), text) << shellQuoted(text).toStdString();
    }
    // The shop's command: its --resume run with the report it came from.
    QJsonObject s = shop(QStringLiteral("host:/srv/it's.fdb"), QStringLiteral("unreachable"));
    const RolloutReport r =
        parseRolloutReport(reportBytes({s, shop(QStringLiteral("/b.fdb"), QStringLiteral("cancelled")),
                                        shop(QStringLiteral("/c.fdb"), QStringLiteral("done"))},
                                       kSha, {{QStringLiteral("selection"), QStringLiteral("rates 2023.json")}}),
                           QStringLiteral("/reports/night.json"));
    const Rollout rollout = combineRolloutReports({r}, false).first();
    // The single quote becomes '\'' (close, escaped quote, reopen). 'rates 2023.json' is quoted
    // for its space, while /reports/night.json needs no quotes.
    EXPECT_EQ(rolloutCommandOf(rollout.shops[0], rollout),
              QStringLiteral("plimsoll-apply --selection 'rates 2023.json' --resume /reports/night.json "
                             "'host:/srv/it'\\''s.fdb'"));
    // The resume command lists the unreachable and the cancelled shop, in report order, and leaves
    // out the done /c.fdb.
    EXPECT_EQ(rolloutResumeCommand(rollout),
              QStringLiteral("plimsoll-apply --selection 'rates 2023.json' --resume /reports/night.json "
                             "'host:/srv/it'\\''s.fdb' /b.fdb"));
    // A done shop that passed its check has no command.
    EXPECT_EQ(rolloutCommandOf(rollout.shops[2], rollout), QString());
    // Done but read back wrong: its undo.
    QJsonObject wrong = shop(QStringLiteral("/d.fdb"), QStringLiteral("done"));
    // Done, yet check_failed, so it needs action. Its command is the undo of its audit file,
    // quoted for the space in the name.
    wrong.insert(QStringLiteral("check_failed"), true);
    wrong.insert(QStringLiteral("audit"), QStringLiteral("/var/log/plimsoll/VatChange 1.csv"));
    const Rollout checked =
        combineRolloutReports({parseRolloutReport(reportBytes({wrong}), QStringLiteral("x.json"))}, false).first();
    EXPECT_TRUE(rolloutNeedsAction(checked.shops[0]));
    EXPECT_EQ(rolloutCommandOf(checked.shops[0], checked),
              QStringLiteral("plimsoll-undo '/var/log/plimsoll/VatChange 1.csv'"));
    // No shop is left to resume, so there is no resume command.
    EXPECT_EQ(rolloutResumeCommand(checked), QString());
}

// One test case per shop; a failure for each shop that needs action, a skip for a dry run; the
// XML is well formed whatever the texts hold.
TEST(RolloutJUnit, OneCasePerShopAndAFailureForEachThatNeedsAction)
{
    // A control character and XML markup in the name, plus "]]>" and another control character in
    // the message. The XML must stay well formed with all of them.
    QJsonObject odd = shop(QStringLiteral("/shops/a\x01<b>&\"c\".fdb"), QStringLiteral("not-made"));
    odd.insert(QStringLiteral("message"), QStringLiteral("the change failed ]]> \x02"));
    odd.insert(QStringLiteral("group"), QStringLiteral("north"));
    QJsonObject north = shop(QStringLiteral("/shops/b.fdb"), QStringLiteral("done"));
    north.insert(QStringLiteral("group"), QStringLiteral("north"));
    const RolloutReport r =
        parseRolloutReport(reportBytes({odd, north, shop(QStringLiteral("/shops/c.fdb"), QStringLiteral("dry-run")),
                                        shop(QStringLiteral("/shops/d.fdb"), QStringLiteral("skipped")),
                                        shop(QStringLiteral("/shops/e.fdb"), QStringLiteral("unreachable"))}),
                           QStringLiteral("night.json"));
    const QByteArray xml = rolloutJUnitXml(combineRolloutReports({r}, false));
    QXmlStreamReader reader(xml);
    int suites = 0;
    QStringList cases;
    QStringList failed;
    QStringList skipped;
    QString current;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("testsuites")) {
            // Five shops. Two failures: not-made and unreachable. One skip: the dry run. The
            // skipped and done shops are neither.
            EXPECT_EQ(reader.attributes().value(QStringLiteral("tests")), QLatin1String("5"));
            EXPECT_EQ(reader.attributes().value(QStringLiteral("failures")), QLatin1String("2"));
            EXPECT_EQ(reader.attributes().value(QStringLiteral("skipped")), QLatin1String("1"));
        } else if (reader.name() == QLatin1String("testsuite")) {
            ++suites;
        } else if (reader.name() == QLatin1String("testcase")) {
            // Remembered so that a later failure or skipped element is counted for the test case
            // that encloses it.
            current = reader.attributes().value(QStringLiteral("name")).toString();
            cases << current;
        } else if (reader.name() == QLatin1String("failure")) {
            failed << current;
            EXPECT_FALSE(reader.attributes().value(QStringLiteral("type")).isEmpty());
            const QString text = reader.readElementText();
            EXPECT_TRUE(text.contains(QStringLiteral("Next step: "))) << text.toStdString();
            // Both failing shops are told to run plimsoll-apply again.
            EXPECT_TRUE(text.contains(QStringLiteral("Command: plimsoll-apply"))) << text.toStdString();
        } else if (reader.name() == QLatin1String("skipped")) {
            skipped << current;
        }
    }
    // A control character written raw would make the reader stop with an error here.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    // Grouped by "group": north holds /shops/a and /shops/b, and the other three form one suite.
    EXPECT_EQ(suites, 2);   // north, and the shops of no group
    EXPECT_EQ(cases.size(), 5);
    // In the case name, \x01 comes back as U+FFFD, while '<', '&' and '"' come back as written
    // after XML decoding.
    EXPECT_EQ(failed, (QStringList{QStringLiteral("/shops/a\uFFFD<b>&\"c\".fdb"), QStringLiteral("/shops/e.fdb")}));
    EXPECT_EQ(skipped, QStringList{QStringLiteral("/shops/c.fdb")});
}

// plimsoll-report as a script runs it.
class ReportProgram : public ::testing::Test {
protected:
    // The file is opened with EXPECT, not ASSERT. A failed open is reported, and the path is still
    // returned for the test to go on.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    // Runs the built program with args, passing the temporary folder and 60000 to runProgram.
    ProgramRun report(const QStringList &args) { return runProgram(program, args, folder.path(), 60000); }

    // A fresh folder for each test. QTemporaryDir removes it when the fixture is destroyed.
    QTemporaryDir folder;
    // The program is expected next to the test binary.
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/plimsoll-report");
};

TEST_F(ReportProgram, ExitCodesSayWhetherAShopNeedsAction)
{
    const QString good =
        write(QStringLiteral("good.json"), reportBytes({shop(QStringLiteral("/a.fdb"), QStringLiteral("done"))}));
    const QString bad =
        write(QStringLiteral("bad.json"), reportBytes({shop(QStringLiteral("/a.fdb"), QStringLiteral("refused"))}));
    // Exit codes: 0 for success, help and a report with nothing to do; 1 when a shop needs action;
    // 2 for bad usage or input.
    const ProgramRun help = report({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: plimsoll-report ")));
    // 16 is the length of "plimsoll-report ", so only the name and the space are checked, not the
    // version that follows.
    EXPECT_EQ(report({QStringLiteral("--version")}).out.left(16), QStringLiteral("plimsoll-report "));
    const ProgramRun unknown = report({QStringLiteral("--fast"), good});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.err.startsWith(QStringLiteral("plimsoll-report: unknown option '--fast'")));
    // With no report named there is nothing to show, which counts as bad usage.
    EXPECT_EQ(report({}).exitCode, 2);

    const QString page = folder.filePath(QStringLiteral("page.html"));
    const QString junit = folder.filePath(QStringLiteral("junit.xml"));
    EXPECT_EQ(report({QStringLiteral("-o"), page, good}).exitCode, 0);
    // More than 1000 bytes shows a whole page was written, not just an empty file.
    EXPECT_TRUE(QFile(page).size() > 1000);
    const ProgramRun needing = report({QStringLiteral("--output"), page, QStringLiteral("--junit"), junit, bad});
    // A refused shop gives exit 1, yet both the page and the JUnit file are still written.
    EXPECT_EQ(needing.exitCode, 1) << needing.err.toStdString();
    EXPECT_TRUE(QFile::exists(junit));
    // The written page gives no read or write permission to others.
    EXPECT_EQ(QFile(page).permissions() & (QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
    // Without -o the page goes to standard output.
    const ProgramRun out = report({good});
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_TRUE(out.out.startsWith(QStringLiteral("<!DOCTYPE html>")));
}

// Refused before anything is written: a damaged report (named), a page over one of its reports (also
// through a link), reports of two selections without --allow-mixed.
TEST_F(ReportProgram, RefusesBeforeWritingAnything)
{
    const QByteArray goodBytes = reportBytes({shop(QStringLiteral("/a.fdb"), QStringLiteral("done"))});
    const QString good = write(QStringLiteral("good.json"), goodBytes);
    // Half the bytes of a good report, so the JSON is unfinished.
    const QString damaged = write(QStringLiteral("damaged.json"), goodBytes.left(goodBytes.size() / 2));
    const QString foreign = write(QStringLiteral("package.json"), R"({"name": "left-pad", "version": "1.3.0"})");
    const QString other =
        write(QStringLiteral("other.json"),
              reportBytes({shop(QStringLiteral("/b.fdb"), QStringLiteral("done"))}, QString(64, u'e')));
    // A link named like a page that points at a report. Writing through it would overwrite the
    // report, so it must be refused too.
    QFile::link(good, folder.filePath(QStringLiteral("link.html")));
    const QString page = folder.filePath(QStringLiteral("page.html"));
    const QString junit = folder.filePath(QStringLiteral("junit.xml"));
    const struct {
        QStringList args;
        const char *says;
    } cases[] = {
        {{QStringLiteral("-o"), page, QStringLiteral("--junit"), junit, good, damaged}, "damaged.json: it is no JSON"},
        {{QStringLiteral("-o"), page, foreign}, "package.json: it is no report of plimsoll-apply"},
        {{QStringLiteral("-o"), page, folder.filePath(QStringLiteral("none.json"))}, "none.json: it cannot be read"},
        {{QStringLiteral("-o"), good, good}, "would replace the report"},
        {{QStringLiteral("-o"), folder.filePath(QStringLiteral("link.html")), good}, "would replace the report"},
        {{QStringLiteral("-o"), page, QStringLiteral("--junit"), good, good}, "would replace the report"},
        {{QStringLiteral("-o"), page, QStringLiteral("--junit"), page, good}, "name the same file"},
        {{QStringLiteral("-o"), page, QStringLiteral("--junit"), junit, good, other},
         "reports of different selections"},
        {{QStringLiteral("-o"), page, good, good}, "is given twice"},
    };
    // Each case must fail with 2, name its fault, and leave neither output behind. Since no case
    // creates page.html, each later case also starts without it.
    for (const auto &c : cases) {
        const ProgramRun r = report(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args.join(u' ').toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(page)) << c.args.join(u' ').toStdString();
        EXPECT_FALSE(QFile::exists(junit)) << c.args.join(u' ').toStdString();
    }
    // good was named as an output in several cases and must still hold its exact bytes.
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), goodBytes);
    // The same two selections that were refused above are accepted with --allow-mixed, and the
    // page is written.
    const ProgramRun mixed = report({QStringLiteral("-o"), page, QStringLiteral("--allow-mixed"), good, other});
    EXPECT_EQ(mixed.exitCode, 0) << mixed.err.toStdString();
    EXPECT_TRUE(QFile::exists(page));
}

}   // namespace
