/*
 * Turns a shop's row of a combined roll-out into what a person should do next. rolloutNeedsAction
 * decides this from the outcome name and the failed check. rolloutCauseOf and rolloutNextStepOf
 * put the reason and the step into words. rolloutCommandOf and rolloutResumeCommand build the
 * command to copy, with every argument passed through shellQuoted. A failed check is answered with
 * plimsoll-undo on its audit file; any other shop gets plimsoll-apply with the roll-out's first
 * selection, a --resume report where one applies, and the databases last.
 */
#include "RolloutNextStep.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Leaves out a failed check, which is undone rather than run again, and a dry run, which is run on
// its own without --resume.
bool runsAgain(const RolloutShop &s)
{
    return rolloutNeedsAction(s) && !s.checkFailed && s.outcome != QLatin1String("dry-run");
}

// The selection file of the roll-out, or a stand-in a person replaces.
QString selectionOf(const Rollout &rollout)
{
    // When a roll-out has several selections, only the first is used.
    return rollout.selections.isEmpty() ? QStringLiteral("SELECTION.json") : rollout.selections.first();
}

// Made absolute against this process's working directory, so the copied command finds the report
// from another folder. An empty path is returned as it is.
QString absolute(const QString &path)
{
    return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

}   // namespace

// Any outcome text other than these three names counts as needing action, including dry-run and
// unknown text. A failed check counts even when the outcome is done.
bool rolloutNeedsAction(const RolloutShop &shop)
{
    return shop.checkFailed
        || !(shop.outcome == QLatin1String("done") || shop.outcome == QLatin1String("up-to-date")
             || shop.outcome == QLatin1String("skipped"));
}

QString rolloutCauseOf(const RolloutShop &s)
{
    // The shop's message, once trimmed, takes the place of the outcome's text. Done, up-to-date,
    // skipped and unknown outcomes with no message give an empty cause.
    if (!s.message.trimmed().isEmpty())
        return s.message.trimmed();
    if (s.outcome == QLatin1String("unreachable"))
        return QStringLiteral("the database could not be reached");
    if (s.outcome == QLatin1String("no-database"))
        return QStringLiteral("the database file does not exist");
    if (s.outcome == QLatin1String("stopped"))
        return QStringLiteral("the run was stopped while this shop was under way; nothing of it is left");
    if (s.outcome == QLatin1String("cancelled"))
        return QStringLiteral("the run was stopped before this shop was done");
    if (s.outcome == QLatin1String("refused"))
        return QStringLiteral("the shop refused the change; nothing was written");
    if (s.outcome == QLatin1String("backup-failed"))
        return QStringLiteral("the backup before the change failed; nothing was written");
    if (s.outcome == QLatin1String("not-made"))
        return QStringLiteral("the change was not made; nothing of it is left");
    if (s.outcome == QLatin1String("dry-run"))
        return QStringLiteral("a dry run: nothing was written");
    return QString();
}

QString rolloutNextStepOf(const RolloutShop &s)
{
    // Tested before the outcome, because the outcome of a shop whose check failed would give no
    // step or the wrong one.
    if (s.checkFailed)
        return QStringLiteral(
            "The change was committed but rows read back without the target code: check the rows "
            "the message names, or put back what the run wrote from its audit file.");
    if (s.outcome == QLatin1String("unreachable"))
        return QStringLiteral(
            "Check that the shop's server answers from this desk (host, port, firewall), then run "
            "the shops left again.");
    if (s.outcome == QLatin1String("no-database"))
        return QStringLiteral(
            "Check the shop's database path (in the shops file, or its settings' ServerPath) and that "
            "the file is there on its host, then run it again.");
    if (s.outcome == QLatin1String("cancelled") || s.outcome == QLatin1String("stopped"))
        return QStringLiteral("Run the shops left again (the shops done are skipped).");
    if (s.outcome == QLatin1String("refused"))
        return QStringLiteral(
            "Put right what the message says at the shop (its VAT codes, the date gate, another "
            "program at work), then run it again.");
    if (s.outcome == QLatin1String("backup-failed"))
        return QStringLiteral(
            "Make room for the backup beside the database (or give the server's user the folder), "
            "then run it again.");
    if (s.outcome == QLatin1String("not-made"))
        return QStringLiteral(
            "Nothing was changed: read the message (a trigger it says is OFF comes first), then run "
            "it again.");
    if (s.outcome == QLatin1String("dry-run"))
        return QStringLiteral("A dry run changes nothing: the real run, when the check is as wanted.");
    return QString();
}

QString shellQuoted(const QString &text)
{
    // The plain set holds only characters no POSIX shell reads specially, so such text needs no
    // quotes. An empty text does not match the + and comes out as ''. Example: it's becomes
    // 'it'\''s', which the shell reads back as it's.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (plain.match(text).hasMatch())
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString rolloutCommandOf(const RolloutShop &s, const Rollout &rollout)
{
    // A failed check with no audit file gets no command, since plimsoll-undo needs that file.
    // --resume names the report this row was read from, made absolute; a dry run's command has
    // none. Example: plimsoll-apply --selection sel.json --resume /r/report.json '/db/shop 1.fdb'.
    if (!rolloutNeedsAction(s))
        return QString();
    if (s.checkFailed)
        return s.audit.isEmpty() ? QString() : QStringLiteral("plimsoll-undo ") + shellQuoted(s.audit);
    QStringList words{QStringLiteral("plimsoll-apply"), QStringLiteral("--selection"),
                      shellQuoted(selectionOf(rollout))};
    if (s.outcome != QLatin1String("dry-run") && !s.source.isEmpty())
        words << QStringLiteral("--resume") << shellQuoted(absolute(s.source));
    words << shellQuoted(s.database);
    return words.join(QLatin1Char(' '));
}

QString rolloutResumeCommand(const Rollout &rollout)
{
    // Resumes from the last source, which is the newest report because rolloutOf hands the reports
    // to takeSettings oldest first. Returns empty when no shop runs again. Example: two
    // unreachable shops a.fdb and b.fdb give plimsoll-apply --selection sel.json --resume
    // /r/r2.json a.fdb b.fdb.
    QStringList databases;
    for (const RolloutShop &s : rollout.shops)
        if (runsAgain(s))
            databases << shellQuoted(s.database);
    if (databases.isEmpty())
        return QString();
    QStringList words{QStringLiteral("plimsoll-apply"), QStringLiteral("--selection"),
                      shellQuoted(selectionOf(rollout))};
    if (!rollout.sources.isEmpty() && !rollout.sources.last().isEmpty())
        words << QStringLiteral("--resume") << shellQuoted(absolute(rollout.sources.last()));
    words << databases;
    return words.join(QLatin1Char(' '));
}
