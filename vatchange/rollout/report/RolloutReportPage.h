#pragma once
// The page of a roll-out (plimsoll-report, plimsoll-apply --report-html): one self-contained HTML
// file, its CSS, its script and its pictures (SVG) inside it, that asks for nothing outside it (its
// Content-Security-Policy allows no request, and only its own style and script by their hashes).
// Top to bottom, for each roll-out (one per selection):
//
//   the roll-out: the selection, its SHA-256, the target code and its description, the planned
//       moment and not_after, the first start and the last end;
//   the totals by outcome, as large numbers and one stacked bar, each outcome in its colour and
//       its word, and per group when the shops have groups;
//   needs action: every shop that did not end done, up-to-date or skipped, its cause, its next
//       step and the command to copy (RolloutNextStep.h);
//   a timeline (SVG): each shop's start and end against the planned moment and not_after;
//   what changed: rows per table, and per VAT code before -> after;
//   every shop in a table the page's script builds from the data in the page (textContent only),
//       sortable by any column and filtered as one types.
//
// Everything that comes from a report is written as text (escaped in the markup, and in the data
// as JSON that no "</script>" can end). Printing puts the summary and the needs-action list first,
// then the table. Colours meet WCAG AA against the page and their text, and every colour has its
// word beside it.

#include "RolloutReportInput.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

struct RolloutOutcomeStyle {
    const char *outcome;   // "done"
    const char *word;      // as the page says it
    const char *colour;    // "#1b7837": white text on it, and it on white, at least 4.5:1
    const char *meaning;   // one line
};
// The outcomes in the order of rolloutOutcomes().
const QList<RolloutOutcomeStyle> &rolloutOutcomeStyles();

struct RolloutPageOptions {
    QDateTime made;   // when the page was made (shown)
    QString madeBy;   // "plimsoll-report 2023.1"
};

QByteArray rolloutPageHtml(const QList<Rollout> &rollouts, const RolloutPageOptions &options);

// Text as HTML text or attribute value: & < > " ' escaped, control characters replaced.
QString htmlText(const QString &text);
// A JSON text safe inside a <script> element: no "<", ">" or "&" left as they are.
QByteArray jsonInScript(const QByteArray &json);
