#pragma once
// plimsoll-schedule: a roll-out set up in the afternoon for the moment a rate changes, run by the
// system's timer (systemd: plimsoll-apply@NAME.timer starts plimsoll-apply@NAME.service, which
// runs "plimsoll-schedule --run NAME"), found done, checked and reported in the morning.
//
//   plimsoll-schedule NAME --at TIME --selection FILE --shops FILE [--not-after TIME] [--jobs N]
//                     [--retry N]
//   plimsoll-schedule --list
//   plimsoll-schedule --status NAME
//   plimsoll-schedule --cancel NAME
//   plimsoll-schedule --run NAME
//
// Scheduling checks every shop as plimsoll-apply --at does (it runs "plimsoll-apply --dry-run --at
// TIME"), then keeps copies of the selection and shops files beside the roll-out's file
// /etc/plimsoll/rollouts/NAME.conf, writes the timer's moment into a drop-in of its own and
// enables the timer. The timer is persistent: a machine that was off at the moment runs the
// roll-out when it starts again, and --not-after refuses it when that is too late. Each run writes
// its reports NAME-<time>.csv and .json and its page NAME-<time>.html (plimsoll-report's) into the
// roll-out's report folder; --status reads them back: every shop as its last run left it, and
// where the page of the last run is.
//
// A roll-out file (UTF-8, one "key=value" per line, "#" lines are comments):
//
//   at=2023-01-01T00:00:00+00:00
//   not_after=2023-01-01T06:00:00+00:00        (optional)
//   selection=/etc/plimsoll/rollouts/NAME.selection.json
//   shops=/etc/plimsoll/rollouts/NAME.shops
//   reports=/var/lib/plimsoll/rollouts/NAME
//   jobs=1
//   retry=3
//   isc_user=..., isc_password=...             (optional: the Firebird account of the run)
//
// Exit codes: 0 done; 1 a failure (systemctl, a file that cannot be written, the run's own exit
// code with --run); 2 a bad command line, a name not scheduled or scheduled already, or a shop
// that cannot run at that moment.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

// Where the program keeps and finds things. An installed program uses the system's places; one
// run from the build tree takes them from PLIMSOLL_ROLLOUTS, PLIMSOLL_UNITS, PLIMSOLL_REPORTS and
// PLIMSOLL_SYSTEMCTL when they are set (the tests), and plimsoll-apply from beside itself.
struct SchedulePlaces {
    QString rollouts = QStringLiteral("/etc/plimsoll/rollouts");
    QString units = QStringLiteral("/etc/systemd/system");
    QString reports = QStringLiteral("/var/lib/plimsoll/rollouts");
    QString systemctl = QStringLiteral("/usr/bin/systemctl");
    QString apply;   // plimsoll-apply
};
SchedulePlaces schedulePlaces(const QString &program);

struct RolloutConfig {
    QDateTime at;
    std::optional<QDateTime> notAfter;
    QString selection;
    QString shops;
    QString reports;
    int jobs = 1;
    int retries = 0;
    QString iscUser;
    QString iscPassword;
};

// The file's text, and the file read back; parseRolloutConfig raises PlimsollError naming the
// line.
QByteArray rolloutConfigText(const QString &name, const RolloutConfig &config, const QDateTime &written);
RolloutConfig parseRolloutConfig(const QByteArray &text);

// The timer's drop-in: the moment in UTC, so that a change of the clocks cannot move it.
QByteArray timerDropInText(const QDateTime &at);

// Whether name can name a roll-out (and a systemd instance without escaping): letters, digits,
// "-" and "_", 1 to 64 of them, starting with a letter or digit.
bool isRolloutName(const QString &name);

// The whole program; returns its exit code (with --run it does not return when plimsoll-apply
// starts).
int runScheduleProgram(int argc, char **argv);
