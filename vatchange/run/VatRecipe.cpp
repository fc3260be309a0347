/*
 * Resolves a saved selection's target code and gate, falling back to those of "Proceed" when the
 * selection names none. findVatTarget takes one of three paths: Proceed's own target through
 * lookupTargetVatCode, a code named by type and date, or a code named by id. On each path it
 * leaves id 0 with a refusal text when no usable code is found, and it closes q before returning.
 */
#include "VatRecipe.h"

#include "FDQuery.h"
#include "VatGate.h"
#include "WallClock.h"
#include "uTables.h"

VatTargetRecipe proceedVatTarget()
{
    return VatTargetRecipe::byType(2, QDate::fromString(QString::fromLatin1(kTargetVatDate), Qt::ISODate));
}

bool hasProceedRecipe(const SavedSelection &selection)
{
    return (!selection.target || *selection.target == proceedVatTarget())
        && (!selection.notBefore || *selection.notBefore == vatGateMoment());
}

QDateTime gateOf(const SavedSelection &selection)
{
    return selection.notBefore.value_or(vatGateMoment());
}

QString gateTextOf(const SavedSelection &selection)
{
    // A gate equal to the default moment keeps the standard text. Only a different moment is
    // spelled out through momentText.
    if (!selection.notBefore || *selection.notBefore == vatGateMoment())
        return vatGateText();
    return QStringLiteral("This selection can only be run from %1").arg(momentText(*selection.notBefore));
}

ShopVatTarget findVatTarget(TFDQuery &q, const SavedSelection &selection, const QDate &runDate)
{
    ShopVatTarget found;
    const VatTargetRecipe recipe = selection.target.value_or(proceedVatTarget());
    if (recipe == proceedVatTarget()) {
        found.id = lookupTargetVatCode(q);
        q.Close();
        // A 0 from lookupTargetVatCode is taken as no code found. On this path the code is not
        // checked against runDate.
        if (found.id == 0)
            found.refusal = QStringLiteral("no VAT code of type 2 (0%) is valid on 31 Dec 2022");
        return found;
    }
    q.Close();
    if (!recipe.vatId) {
        // The code of that type valid on that day must be valid on the day of the run as well, as
        // a code named by its id must: one valid on both days is taken first.
        q.setSQL(
            QStringLiteral("select VAT_ID, case when cast(:D2 as date) between VALID_FROM and VALID_TO then 1 else 0 "
                           "end, cast(VALID_FROM as varchar(10)), cast(VALID_TO as varchar(10)) from TBL_VAT_CODES "
                           "where VAT_TYPE = :T and :D1 between VALID_FROM and VALID_TO order by 2 desc, VAT_ID"));
        // Index 0 gets the run date and index 2 the recipe's date, matching the order in which
        // :D2, :T and :D1 appear in the statement.
        q.setParamText(0, runDate.toString(Qt::ISODate));
        q.setParamInt(1, recipe.vatType);
        q.setParamText(2, recipe.validOn.toString(Qt::ISODate));
        q.Open();
        if (q.Eof()) {
            q.Close();
            found.refusal = QStringLiteral("no VAT code of type %1 is valid on %2 in TBL_VAT_CODES")
                                .arg(recipe.vatType)
                                .arg(recipe.validOn.toString(Qt::ISODate));
            return found;
        }
        // Only the first row is read. It is ordered by the validity flag descending, then by
        // VAT_ID, so it is the lowest id valid on both days if there is one. For example, ids 4
        // and 9 of the type are valid on the recipe's date and only 9 on the run date, which gives
        // 9. If this row is not valid on the run date, no row is.
        const qint32 id = q.fieldAsInt(0);
        const bool validThen = q.fieldAsInt(1) == 1;
        const QString from = q.fieldAsText(2);
        const QString to = q.fieldAsText(3);
        q.Close();
        if (!validThen) {
            found.refusal = QStringLiteral("the VAT code %1 of type %2 valid on %3 is valid from %4 to %5, not on %6")
                                .arg(id)
                                .arg(recipe.vatType)
                                .arg(recipe.validOn.toString(Qt::ISODate), from, to, runDate.toString(Qt::ISODate));
            return found;
        }
        found.id = id;
        return found;
    }
    q.setSQL(
        QStringLiteral("select case when cast(:D1 as date) between VALID_FROM and VALID_TO then 1 else 0 end, "
                       "cast(VALID_FROM as varchar(10)), cast(VALID_TO as varchar(10)) from TBL_VAT_CODES "
                       "where VAT_ID = :ID"));
    q.setParamText(0, runDate.toString(Qt::ISODate));
    q.setParamInt(1, *recipe.vatId);
    q.Open();
    if (q.Eof()) {
        q.Close();
        found.refusal = QStringLiteral("the target VAT code %1 is not in TBL_VAT_CODES").arg(*recipe.vatId);
        return found;
    }
    // Only the first row with this VAT_ID is read.
    const bool valid = q.fieldAsInt(0) == 1;
    const QString from = q.fieldAsText(1);
    const QString to = q.fieldAsText(2);
    q.Close();
    if (!valid) {
        found.refusal = QStringLiteral("the target VAT code %1 is valid from %2 to %3, not on %4")
                            .arg(*recipe.vatId)
                            .arg(from, to, runDate.toString(Qt::ISODate));
        return found;
    }
    found.id = *recipe.vatId;
    return found;
}
