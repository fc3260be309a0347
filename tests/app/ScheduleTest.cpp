// plimsoll-schedule on a real shop: a roll-out is scheduled only when plimsoll-apply's check at its
// moment passes, with copies of what was checked, a timer drop-in in UTC and the timer enabled;
// --run runs plimsoll-apply on it at once (as the timer's service does) with its reports in the
// roll-out's folder; --list shows it with its last run; --cancel takes it away. systemctl is a
// script that notes what it was asked (no service manager runs in the tests); the program's
// folders are the test's own.
#include "FDConnection.h"
#include "ProgramRun.h"
#include "ScheduleProgram.h"
#include "SelectionFile.h"
#include "ShopMaker.h"
#include "TempRegistry.h"
#include "WallClock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>

// gtest looks for PrintTo in the namespace of the printed type, which for QString is the global
// one, so it is defined here and not in the anonymous namespace; failed comparisons then show the
// text in quotes.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// A missing or unreadable file reads as an empty string.
QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Truncating an existing file keeps its mode, while a new file gets the default mode after the
// umask; the result of the write is not checked.
void writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text);
}

// Keeps the permission bits together with setuid, setgid and sticky and drops the file type, so a
// file made 0600 compares equal to mode_t(0600); 0 when stat fails.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Expressing the moment at its own UTC offset makes the ISO text carry that offset, so the program
// reads the same instant however its own time zone is set.
QString argument(const QDateTime &moment)
{
    return moment.toOffsetFromUtc(moment.offsetFromUtc()).toString(Qt::ISODate);
}

class Schedule : public ::testing::Test {
protected:
    Schedule()
        // In the build tree, not in /tmp: a roll-out file is used only when no folder above it can
        // be written by others.
        : work(QCoreApplication::applicationDirPath() + QStringLiteral("/schedule-XXXXXX"))
    {
        // A shop of 150 products in 8 departments in the scratch database; its summary is not
        // kept.
        shop::ShopRecipe recipe;
        recipe.database = db.path();
        recipe.products = 150;
        recipe.departments = 8;
        shop::makeShop(recipe);
        // The selection names one node, the NEWSPAPERS department; scheduling checks this file and
        // keeps a copy of it.
        SavedSelection news;
        news.nodes = {NodeRef::byName(QStringLiteral("NEWSPAPERS"))};
        selection = work.filePath(QStringLiteral("news.json"));
        writeSelectionFile(selection, news);
        // One shop per line after a comment line; scheduling keeps a copy, and the tests compare
        // the whole text, comment included.
        shops = work.filePath(QStringLiteral("shops.txt"));
        writeText(shops, QStringLiteral("# the test's chain\n%1\n").arg(db.path()).toUtf8());
        // The systemctl script appends the arguments of each call as one line of the log, so tests
        // can check which calls came and in what order; the log does not exist until the first
        // call.
        systemctlLog = work.filePath(QStringLiteral("systemctl.log"));
        const QString systemctl = work.filePath(QStringLiteral("systemctl"));
        writeText(systemctl, QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n").arg(systemctlLog).toUtf8());
        // Read, write and execute for the owner only.
        QFile::setPermissions(systemctl, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The program takes its folders from these variables. The roll-outs and reports folders,
        // and the folders above them inside work, are left for the program to make; only the units
        // folder is made here.
        env = QProcessEnvironment::systemEnvironment();
        // As on a machine where nothing was scheduled yet: the folders above the roll-outs' are
        // missing too.
        env.insert(QStringLiteral("PLIMSOLL_ROLLOUTS"), work.filePath(QStringLiteral("etc/plimsoll/rollouts")));
        env.insert(QStringLiteral("PLIMSOLL_UNITS"), work.filePath(QStringLiteral("units")));
        env.insert(QStringLiteral("PLIMSOLL_REPORTS"), work.filePath(QStringLiteral("var/lib/plimsoll/rollouts")));
        env.insert(QStringLiteral("PLIMSOLL_SYSTEMCTL"), systemctl);
        env.insert(QStringLiteral("PLIMSOLL_REGISTRY"), registry.folder());
        QDir().mkpath(work.filePath(QStringLiteral("units")));
    }

    // Every run gets the same environment, so all the calls in a test share the roll-outs, units,
    // reports and registry folders.
    ProgramRun schedule(const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        return runProgram(p, QStringLiteral(PLIMSOLL_SCHEDULE), args);
    }

    // --jobs 2 differs from the 1 used when the option is absent, so the kept config shows it came
    // from the command line; --not-after is passed only when given.
    ProgramRun scheduleNewYear(const QDateTime &at, const std::optional<QDateTime> &notAfter = std::nullopt)
    {
        QStringList args{QStringLiteral("newyear"),
                         QStringLiteral("--at"),
                         argument(at),
                         QStringLiteral("--selection"),
                         selection,
                         QStringLiteral("--shops"),
                         shops,
                         QStringLiteral("--jobs"),
                         QStringLiteral("2")};
        if (notAfter)
            args << QStringLiteral("--not-after") << argument(*notAfter);
        return schedule(args);
    }

    // The path of a roll-out file in the roll-outs folder the environment names.
    QString rollout(const QString &file) const
    {
        return work.filePath(QStringLiteral("etc/plimsoll/rollouts/") + file);
    }

    // One text with every product's VAT_ID in SID order, so a change to any product's VAT code
    // changes the text; this tells a dry-run check apart from a real run.
    QString vatOfProducts() const
    {
        TFDConnection conx;
        conx.setParam(QStringLiteral("Database"), db.path());
        conx.setConnected(true);
        TFDQuery q(conx);
        q.setSQL(QStringLiteral("select list(VAT_ID) from (select VAT_ID from TBL_PRODUCTS order by SID)"));
        q.Open();
        return q.fieldAsText(0);
    }

    TempRegistry registry;
    shop::ScratchDatabase db;
    QTemporaryDir work;
    QString selection;
    QString shops;
    QString systemctlLog;
    QProcessEnvironment env;
};

TEST_F(Schedule, ACheckedRollOutIsKeptWithItsTimerAndRunsWhenTheTimerFires)
{
    // Whole seconds three hours ahead, so the moment has no milliseconds and the exact comparisons
    // with the kept config do not depend on whether its text keeps them.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + 3 * 3600);
    const QString before = vatOfProducts();
    const ProgramRun r = scheduleNewYear(at, at.addSecs(6 * 3600));
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    // plimsoll-apply's plan of the moment, then the line that says what was set up.
    EXPECT_TRUE(r.out.contains(db.path() + QStringLiteral(": dry-run: would change "))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("scheduled newyear: plimsoll-apply runs at ") + momentText(at)))
        << r.out.toStdString();

    // Copies of what was checked, the roll-out file for root alone, the moment in UTC.
    EXPECT_EQ(readText(rollout(QStringLiteral("newyear.selection.json"))), readText(selection));
    EXPECT_EQ(readText(rollout(QStringLiteral("newyear.shops"))), readText(shops));
    EXPECT_EQ(modeOf(rollout(QStringLiteral("newyear.conf"))), mode_t(0600));
    const RolloutConfig config = parseRolloutConfig(readText(rollout(QStringLiteral("newyear.conf"))).toUtf8());
    EXPECT_EQ(config.at, at);
    EXPECT_EQ(config.notAfter, at.addSecs(6 * 3600));
    // The config points at the copy, not at the file given on the command line; reports go to the
    // reports folder plus the roll-out's name, and retries is 3 because no retry option was given.
    EXPECT_EQ(config.selection, rollout(QStringLiteral("newyear.selection.json")));
    EXPECT_EQ(config.reports, work.filePath(QStringLiteral("var/lib/plimsoll/rollouts/newyear")));
    EXPECT_EQ(config.jobs, 2);
    EXPECT_EQ(config.retries, 3);
    // The drop-in states the moment in UTC, so the timer fires at the same instant whatever the
    // machine's zone.
    EXPECT_EQ(readText(work.filePath(QStringLiteral("units/plimsoll-apply@newyear.timer.d/at.conf"))),
              QString::fromUtf8(timerDropInText(at)));
    EXPECT_TRUE(timerDropInText(at).contains(QStringLiteral("OnCalendar=%1 UTC\n")
                                                 .arg(at.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                                                 .toUtf8()));
    // Exactly two calls, in this order: reload the unit files, then enable and start the timer.
    EXPECT_EQ(readText(systemctlLog), QStringLiteral("daemon-reload\nenable --now plimsoll-apply@newyear.timer\n"));
    // Scheduling only ran the check, so no product's VAT code changed.
    EXPECT_EQ(vatOfProducts(), before) << "the check changed the shop";

    // A second roll-out of the same name is refused.
    const ProgramRun twice = scheduleNewYear(at);
    // Refused with exit code 2 while the first roll-out is kept.
    EXPECT_EQ(twice.exitCode, 2);
    EXPECT_TRUE(twice.err.contains(QStringLiteral("the roll-out newyear is scheduled already")))
        << twice.err.toStdString();

    // Listed: the timer (enabled once systemd made its link), not run yet.
    QDir().mkpath(work.filePath(QStringLiteral("units/timers.target.wants")));
    // The systemctl script only notes its calls, so the link a real enable makes under
    // timers.target.wants is made by hand; the list reads the timer as enabled from it.
    QFile::link(work.filePath(QStringLiteral("units/plimsoll-apply@newyear.timer")),
                work.filePath(QStringLiteral("units/timers.target.wants/plimsoll-apply@newyear.timer")));
    const ProgramRun listed = schedule({QStringLiteral("--list")});
    EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    // The line holds the name, the moment and the not-after moment separated by tabs, then the
    // time until the next firing.
    EXPECT_TRUE(listed.out.contains(
        QStringLiteral("newyear\t%1\t%2\tnext in ").arg(momentText(at), momentText(at.addSecs(6 * 3600)))))
        << listed.out.toStdString();
    EXPECT_TRUE(listed.out.contains(QStringLiteral("\tnot run yet"))) << listed.out.toStdString();

    // The timer fires: the service's command runs the roll-out, its reports in the roll-out's folder.
    const ProgramRun ran = schedule({QStringLiteral("--run"), QStringLiteral("newyear")});
    // --run runs the roll-out as the timer's service would, and this time the VAT codes really
    // change.
    EXPECT_EQ(ran.exitCode, 0) << ran.out.toStdString() << ran.err.toStdString();
    EXPECT_NE(vatOfProducts(), before);
    const QStringList reports = QDir(config.reports)
                                    .entryList({QStringLiteral("newyear-*.csv"), QStringLiteral("newyear-*.json"),
                                                QStringLiteral("newyear-*.html")},
                                               QDir::Files, QDir::Name);
    // One CSV, one JSON and one HTML report, named after the roll-out, in the reports folder the
    // config names.
    ASSERT_EQ(reports.size(), 3) << reports.join(u' ').toStdString();
    const ProgramRun afterRun = schedule({QStringLiteral("--list")});
    // After the run, the list sums up its outcome: one shop, one done, and the reports folder.
    EXPECT_TRUE(afterRun.out.contains(QStringLiteral(": 1 shops: 1 done (") + config.reports))
        << afterRun.out.toStdString();
    // The page of the run beside its reports, no more readable than they are; --status shows the
    // shop as the run left it and where the page is.
    const QString page = config.reports + QLatin1Char('/') + reports.filter(QStringLiteral(".html")).value(0);
    EXPECT_TRUE(readText(page).startsWith(QStringLiteral("<!DOCTYPE html>")));
    EXPECT_EQ(modeOf(page), mode_t(0640));
    // --status gives the shop's line with its outcome, the run's totals and, when no shop needs
    // action, the path of the page; the exit code is 0.
    const ProgramRun status = schedule({QStringLiteral("--status"), QStringLiteral("newyear")});
    EXPECT_EQ(status.exitCode, 0) << status.err.toStdString();
    EXPECT_TRUE(status.out.contains(db.path() + QStringLiteral("\t-\tdone\t1\t"))) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains(QStringLiteral("\t1\t1 done\t") + config.reports)) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains(QStringLiteral("no shop needs action\npage of the last run: ") + page + u'\n'))
        << status.out.toStdString();

    // Cancelled: the timer disabled, its files gone, its reports kept.
    QFile::remove(systemctlLog);
    const ProgramRun cancelled = schedule({QStringLiteral("--cancel"), QStringLiteral("newyear")});
    EXPECT_EQ(cancelled.exitCode, 0) << cancelled.err.toStdString();
    EXPECT_EQ(readText(systemctlLog), QStringLiteral("disable --now plimsoll-apply@newyear.timer\ndaemon-reload\n"));
    // The roll-out's files and the drop-in folder go; the reports stay, still three.
    EXPECT_FALSE(QFile::exists(rollout(QStringLiteral("newyear.conf"))));
    EXPECT_FALSE(QFile::exists(rollout(QStringLiteral("newyear.shops"))));
    EXPECT_FALSE(QFileInfo::exists(work.filePath(QStringLiteral("units/plimsoll-apply@newyear.timer.d"))));
    EXPECT_EQ(QDir(config.reports).entryList(QDir::Files).size(), 3);
    // A second cancel finds nothing and fails with exit code 2.
    EXPECT_EQ(schedule({QStringLiteral("--cancel"), QStringLiteral("newyear")}).exitCode, 2);
    EXPECT_TRUE(schedule({QStringLiteral("--list")}).out.contains(QStringLiteral("no roll-out is scheduled")));
}

TEST_F(Schedule, AShopThatCannotRunAtTheMomentSchedulesNothing)
{
    // The second shop is a database file that does not exist, so the check fails for it.
    writeText(shops, QStringLiteral("%1\n%2\n").arg(db.path(), work.filePath(QStringLiteral("gone.fdb"))).toUtf8());
    const ProgramRun r = scheduleNewYear(QDateTime::currentDateTime().addSecs(3600));
    // The check's exit code 2 is passed on, and its per-shop line names the missing database.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.contains(QStringLiteral("gone.fdb: no-database: "))) << r.out.toStdString();
    EXPECT_TRUE(
        r.err.contains(QStringLiteral("newyear is not scheduled: the check of plimsoll-apply ended with exit "
                                      "code 2")))
        << r.err.toStdString();
    // No config was written and systemctl was never called, since its log does not exist.
    EXPECT_FALSE(QFile::exists(rollout(QStringLiteral("newyear.conf"))));
    EXPECT_FALSE(QFile::exists(systemctlLog));
}

TEST_F(Schedule, ASystemctlThatFailsLeavesNothingHalfMade)
{
    // This systemctl fails on every call with a message on standard error.
    writeText(env.value(QStringLiteral("PLIMSOLL_SYSTEMCTL")),
              "#!/bin/sh\necho 'Failed to connect to bus: No such file or directory' >&2\nexit 1\n");
    const ProgramRun r = scheduleNewYear(QDateTime::currentDateTime().addSecs(3600));
    // Exit code 1 here, unlike the refusals with 2; the message carries systemctl's own error.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(
        r.err.contains(QStringLiteral("newyear is not scheduled: systemctl daemon-reload failed: Failed to "
                                      "connect to bus")))
        << r.err.toStdString();
    // Nothing is left in the roll-outs folder (a missing folder also lists as empty), and the
    // drop-in folder is gone.
    EXPECT_TRUE(QDir(work.filePath(QStringLiteral("etc/plimsoll/rollouts"))).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(work.filePath(QStringLiteral("units/plimsoll-apply@newyear.timer.d"))));
}

// systemctl that enables the timer in part and then fails: the timer is disabled again and the
// system forgets the moment; no file of the roll-out stays.
TEST_F(Schedule, AnEnableThatFailsHalfWayIsTakenBack)
{
    // This script logs every call and fails only on enable.
    writeText(env.value(QStringLiteral("PLIMSOLL_SYSTEMCTL")),
              QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\ncase \"$1\" in enable) echo 'Failed to start "
                             "plimsoll-apply@newyear.timer' >&2; exit 1;; esac\n")
                  .arg(systemctlLog)
                  .toUtf8());
    const ProgramRun r = scheduleNewYear(QDateTime::currentDateTime().addSecs(3600));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(
        r.err.contains(QStringLiteral("newyear is not scheduled: systemctl enable --now "
                                      "plimsoll-apply@newyear.timer failed")))
        << r.err.toStdString();
    // Four calls in this order: the reload and the failed enable, then a disable and a reload that
    // take them back.
    EXPECT_EQ(readText(systemctlLog),
              QStringLiteral("daemon-reload\nenable --now plimsoll-apply@newyear.timer\n"
                             "disable --now plimsoll-apply@newyear.timer\ndaemon-reload\n"));
    // As when systemctl fails at once, no file of the roll-out is left.
    EXPECT_TRUE(QDir(work.filePath(QStringLiteral("etc/plimsoll/rollouts"))).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(work.filePath(QStringLiteral("units/plimsoll-apply@newyear.timer.d"))));
}

// What is checked is what is kept and run: an input is read once, from a regular file. A pipe
// (which could answer the check one selection and later readers another) is refused.
TEST_F(Schedule, AnInputThatIsNoRegularFileSchedulesNothing)
{
    QFile::remove(selection);
    // The selection becomes a named pipe at the same path; the check must refuse it before
    // anything is copied or written.
    ASSERT_EQ(::mkfifo(QFile::encodeName(selection).constData(), 0600), 0);
    const ProgramRun r = scheduleNewYear(QDateTime::currentDateTime().addSecs(3600));
    EXPECT_EQ(r.exitCode, 2);
    // Exit code 2, with the pipe's path named twice in the message.
    EXPECT_TRUE(r.err.contains(QStringLiteral("The selection %1 is not used: %1 is not a regular file").arg(selection)))
        << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(rollout(QStringLiteral("newyear.conf"))));
    EXPECT_FALSE(QFileInfo::exists(rollout(QStringLiteral("newyear.selection.json"))));
    EXPECT_FALSE(QFile::exists(systemctlLog));
}

TEST_F(Schedule, ARunLaterThanNotAfterStartsNoShopAndTheListSaysSo)
{
    const QDateTime at = QDateTime::currentDateTime().addSecs(3600);
    // Scheduled with a not-after moment only one minute after the moment.
    ASSERT_EQ(scheduleNewYear(at, at.addSecs(60)).exitCode, 0);
    // The machine was off at the moment and starts long after it: the roll-out file says so.
    const QString conf = rollout(QStringLiteral("newyear.conf"));
    // The config is read, moved two hours into the past with not-after ten minutes later, and
    // written back, so at the run the current time is about 110 minutes past not-after.
    RolloutConfig config = parseRolloutConfig(readText(conf).toUtf8());
    config.at = QDateTime::currentDateTime().addSecs(-7200);
    config.notAfter = config.at.addSecs(600);
    writeText(conf, rolloutConfigText(QStringLiteral("newyear"), config, QDateTime::currentDateTime()));
    // Read and write for the owner only, the mode scheduling gave the file, so the run is not
    // refused over the file's mode as in the group-writable case.
    QFile::setPermissions(conf, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString before = vatOfProducts();

    const ProgramRun ran = schedule({QStringLiteral("--run"), QStringLiteral("newyear")});
    // Exit code 1 with "later than --not-after", and no product changed.
    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_TRUE(ran.err.contains(QStringLiteral("later than --not-after"))) << ran.err.toStdString();
    EXPECT_EQ(vatOfProducts(), before);
    const ProgramRun listed = schedule({QStringLiteral("--list")});
    // The timer is either past its moment or not enabled, since no link under timers.target.wants
    // was made here; either state is accepted.
    EXPECT_TRUE(listed.out.contains(QStringLiteral("\tpassed\t"))
                || listed.out.contains(QStringLiteral("\tnot enabled\t")))
        << listed.out.toStdString();
    // The run's summary: no shop started, and the one shop is counted as cancelled.
    EXPECT_TRUE(listed.out.contains(QStringLiteral("no shop started: 1 shops: 1 cancelled")))
        << listed.out.toStdString();
    // --status: the shop that needs action and the run that would do it.
    const ProgramRun status = schedule({QStringLiteral("--status"), QStringLiteral("newyear")});
    // Exit code 1 while a shop still needs action; the output gives the command that would run the
    // shops left.
    EXPECT_EQ(status.exitCode, 1);
    EXPECT_TRUE(status.out.contains(db.path() + QStringLiteral("\t-\tcancelled\t"))) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains(QStringLiteral("the shops left: plimsoll-apply --selection ")))
        << status.out.toStdString();
    EXPECT_TRUE(status.out.contains(QStringLiteral("1 shop(s) need action"))) << status.out.toStdString();
}

TEST_F(Schedule, ARollOutFileOthersCanWriteIsNotRun)
{
    ASSERT_EQ(scheduleNewYear(QDateTime::currentDateTime().addSecs(3600)).exitCode, 0);
    const QString conf = rollout(QStringLiteral("newyear.conf"));
    // 0620 adds write for the group to the owner's read and write, and the run refuses a file like
    // that.
    ASSERT_EQ(::chmod(QFile::encodeName(conf).constData(), 0620), 0);
    const QString before = vatOfProducts();
    const ProgramRun ran = schedule({QStringLiteral("--run"), QStringLiteral("newyear")});
    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_TRUE(ran.err.contains(QStringLiteral("can be written by its group"))) << ran.err.toStdString();
    // Refused before any shop was touched.
    EXPECT_EQ(vatOfProducts(), before);
}

// The database the settings name, kept as the roll-out's one shop; --list --json says what is
// scheduled, for a program that compares it with what it would schedule.
TEST_F(Schedule, TheConfiguredDatabaseIsTheOneShopAndTheListSaysItInJson)
{
    // Whole seconds, so the moment read back from the JSON compares equal.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + 3 * 3600);
    // Runs --list --json and returns its rollouts array; an answer that is not a JSON object gives
    // an empty array.
    const auto listed = [this] {
        const ProgramRun r = schedule({QStringLiteral("--list"), QStringLiteral("--json")});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("rollouts")).toArray();
    };
    EXPECT_TRUE(listed().isEmpty());
    // --configured-database takes the shop from the registry settings instead of a --shops file;
    // --retry 1 is given and --jobs is not.
    const QStringList args{QStringLiteral("newyear"),
                           QStringLiteral("--at"),
                           argument(at),
                           QStringLiteral("--selection"),
                           selection,
                           QStringLiteral("--configured-database"),
                           QStringLiteral("--retry"),
                           QStringLiteral("1")};
    // The test's registry holds no settings yet, so there is no database to take and scheduling is
    // refused with exit code 2.
    const ProgramRun none = schedule(args);
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_TRUE(none.err.contains(QStringLiteral("no database is configured"))) << none.err.toStdString();

    shop::RegistrySpec settings;
    settings.localPath = db.path();
    settings.serverPath = db.path();
    shop::writeRegistry(settings);
    const ProgramRun r = schedule(args);
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    // With the settings written, the kept shop list is that database alone.
    EXPECT_EQ(readText(rollout(QStringLiteral("newyear.shops"))), db.path() + u'\n');

    const QJsonArray rollouts = listed();
    ASSERT_EQ(rollouts.size(), 1);
    const QJsonObject o = rollouts[0].toObject();
    EXPECT_EQ(o.value(QStringLiteral("name")).toString(), QStringLiteral("newyear"));
    EXPECT_EQ(QDateTime::fromString(o.value(QStringLiteral("at")).toString(), Qt::ISODate), at);
    // not_after is null because --not-after was not given.
    EXPECT_TRUE(o.value(QStringLiteral("not_after")).isNull());
    QFile kept(selection);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The hash is of the selection file as given; the kept copy has the same bytes, so either
    // would match.
    EXPECT_EQ(o.value(QStringLiteral("selection_sha256")).toString(),
              QString::fromLatin1(QCryptographicHash::hash(kept.readAll(), QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(o.value(QStringLiteral("shops")).toArray(), QJsonArray{db.path()});
    // jobs is 1 with no --jobs given, retry is 1 as given, the timer is not enabled because no
    // link was made, and there is no run yet.
    EXPECT_EQ(o.value(QStringLiteral("jobs")).toInt(), 1);
    EXPECT_EQ(o.value(QStringLiteral("retry")).toInt(), 1);
    EXPECT_FALSE(o.value(QStringLiteral("timer_enabled")).toBool());
    EXPECT_TRUE(o.value(QStringLiteral("last_run")).isNull());
    EXPECT_FALSE(QJsonDocument(rollouts).toJson().contains("isc_"));

    // After one run, last_run counts one shop done and names its JSON report.
    ASSERT_EQ(schedule({QStringLiteral("--run"), QStringLiteral("newyear")}).exitCode, 0);
    const QJsonObject lastRun = listed()[0].toObject().value(QStringLiteral("last_run")).toObject();
    EXPECT_EQ(lastRun.value(QStringLiteral("outcomes")).toObject(), (QJsonObject{{QStringLiteral("done"), 1}}));
    EXPECT_TRUE(lastRun.value(QStringLiteral("report")).toString().endsWith(QStringLiteral(".json")));
}

TEST_F(Schedule, TheCommandLine)
{
    struct Case {
        QStringList args;
        int exitCode;
        const char *says;   // on standard error, or on standard output for exit code 0
    };
    // An hour ahead, so the cases that carry it fail only over their other arguments.
    const QString at = argument(QDateTime::currentDateTime().addSecs(3600));
    // The --at case with minutes only is answered with the moment repeated with seconds added; the
    // --cancel and --status cases name a roll-out that was never scheduled.
    const Case cases[] = {
        {{}, 2, "plimsoll-schedule: the roll-out's NAME is missing\nTry 'plimsoll-schedule --help'"},
        {{QStringLiteral("../etc")}, 2, "'../etc' is no roll-out name"},
        {{QStringLiteral("a"), QStringLiteral("b")}, 2, "one NAME at a time, not 2"},
        {{QStringLiteral("x"), QStringLiteral("--list")}, 2, "give a NAME to schedule, or one of"},
        {{QStringLiteral("x"), QStringLiteral("--selection"), QStringLiteral("s"), QStringLiteral("--shops"),
          QStringLiteral("t")},
         2,
         "--at TIME is required"},
        {{QStringLiteral("x"), QStringLiteral("--at"), QStringLiteral("2001-01-01 00:00"),
          QStringLiteral("--selection"), QStringLiteral("s"), QStringLiteral("--shops"), QStringLiteral("t")},
         2,
         "--at 2001-01-01 00:00:00"},
        {{QStringLiteral("x"), QStringLiteral("--at"), at, QStringLiteral("--selection"), QStringLiteral("s"),
          QStringLiteral("--shops"), QStringLiteral("t"), QStringLiteral("--jobs"), QStringLiteral("0")},
         2,
         "--jobs needs a whole number from 1 to 64, not '0'"},
        {{QStringLiteral("--cancel"), QStringLiteral("nothing")}, 2, "no roll-out nothing is scheduled"},
        {{QStringLiteral("--status"), QStringLiteral("nothing")}, 2, "no roll-out nothing is scheduled"},
        {{QStringLiteral("--status"), QStringLiteral("a/b")}, 2, "'a/b' is no roll-out name"},
        {{QStringLiteral("--json")}, 2, "--json goes with --list"},
        {{QStringLiteral("x"), QStringLiteral("--at"), at, QStringLiteral("--selection"), QStringLiteral("s"),
          QStringLiteral("--shops"), QStringLiteral("t"), QStringLiteral("--configured-database")},
         2,
         "--shops FILE and --configured-database: one of the two"},
        {{QStringLiteral("--frobnicate")},
         2,
         "plimsoll-schedule: unknown option '--frobnicate'\nTry 'plimsoll-schedule --help'"},
        {{QStringLiteral("--help")}, 0, "Usage: plimsoll-schedule NAME --at TIME"},
        {{QStringLiteral("--version")}, 0, "plimsoll-schedule "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const ProgramRun r = schedule(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        // Looks at standard output for exit code 0 (help and version) and at standard error
        // otherwise.
        EXPECT_TRUE((c.exitCode == 0 ? r.out : r.err).contains(QString::fromUtf8(c.says)))
            << r.out.toStdString() << r.err.toStdString();
    }
    // No case reached systemctl: its log was never made.
    EXPECT_FALSE(QFile::exists(systemctlLog));
}

}   // namespace
