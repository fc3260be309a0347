#pragma once
// The target and the gate of a roll-out: what the ticked rows are given and the moment before
// which the change may not run. A selection file may name both (a recipe for the next change of a
// rate); without them a run means what "Proceed" does: the code of type 2 valid on 2022-12-31,
// not before 00:00:00 on 31 Dec 2022.

#include "SelectionFile.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

class TFDQuery;

// "Proceed"'s own target.
VatTargetRecipe proceedVatTarget();
// Whether the selection's target and gate are "Proceed"'s (not named, or named as the same): the
// window opens only such files.
bool hasProceedRecipe(const SavedSelection &selection);

// The moment from which the selection may run, and the text that refuses an earlier run.
QDateTime gateOf(const SavedSelection &selection);
QString gateTextOf(const SavedSelection &selection);

// The selection's target as this shop's TBL_VAT_CODES has it for a run at runDate: a code named by
// its id must be there and valid on that date; a code named by its type is the one valid on the
// recipe's date. On a refusal id is 0 and refusal says why. Raises EDatabaseError.
struct ShopVatTarget {
    qint32 id = 0;
    QString refusal;
};
ShopVatTarget findVatTarget(TFDQuery &q, const SavedSelection &selection, const QDate &runDate);
