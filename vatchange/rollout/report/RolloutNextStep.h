#pragma once
// What a shop of a roll-out needs: whether someone must act (it did not end done, up-to-date or
// skipped, or its change read back other than written), why, and the next step in words and as a
// command to copy, its arguments quoted for a POSIX shell:
//
//   unreachable, no-database, stopped, cancelled, refused, backup-failed, not-made: the --resume
//       run of the shops left,
//       plimsoll-apply --selection SEL --resume REPORT.json DATABASE... (the shops the report
//       says are done are skipped, whatever the list says);
//   dry-run: the real run of the shop, plimsoll-apply --selection SEL DATABASE;
//   done, but read back other than written: plimsoll-undo AUDIT (what it wrote is put back).

#include "RolloutReportInput.h"

#include <QString>
#include <QStringList>

bool rolloutNeedsAction(const RolloutShop &shop);

// The cause: the shop's own message, or what its outcome means when it has none.
QString rolloutCauseOf(const RolloutShop &shop);
// The next step in words.
QString rolloutNextStepOf(const RolloutShop &shop);
// The command of the next step (empty when there is none).
QString rolloutCommandOf(const RolloutShop &shop, const Rollout &rollout);
// The one command for every shop of the roll-out that is to run again (empty when none is).
QString rolloutResumeCommand(const Rollout &rollout);

// text as one word of a POSIX shell: as it is when it holds only characters no shell reads
// otherwise, else in single quotes ('\'' for a quote inside).
QString shellQuoted(const QString &text);
