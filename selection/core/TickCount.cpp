/*
 * Turns the counts of what is ticked into the button bar's line. groupedNumber writes each count
 * with comma groups, and countText, shared by the long and short forms, joins the kinds above 0 in
 * the order departments, sub-departments, level 3, products.
 */
#include "TickCount.h"

#include <QStringList>

QString groupedNumber(qint64 value)
{
    const bool negative = value < 0;
    // The digits of the magnitude (the lowest value has no positive counterpart in qint64).
    QString digits = QString::number(value);
    if (negative)
        digits.remove(0, 1);
    // Commas go in from the right, every three digits: "1204" gets one at 1 ("1,204"), "1234567"
    // at 4 and then 1 ("1,234,567"); three digits or fewer get none, since at starts at 0 or
    // below.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return negative ? QLatin1Char('-') + digits : digits;
}

namespace {

QString counted(qint64 count, const char *one, const char *many)
{
    return groupedNumber(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

// The words of each kind: singular and plural.
struct KindWords {
    const char *one;
    const char *many;
};

QString countText(const TickCounts &counts, const KindWords (&words)[4])
{
    if (counts.nothing())
        return QStringLiteral("Nothing ticked");
    const qint64 numbers[] = {counts.departments, counts.subDepartments, counts.level3, counts.products};
    QStringList parts;
    // Kinds at 0 are left out: 1 department, 0 sub-departments and 1204 products give "1
    // department, 1,204 products ticked".
    for (int kind = 0; kind < 4; ++kind)
        if (numbers[kind])
            parts << counted(numbers[kind], words[kind].one, words[kind].many);
    return parts.join(QStringLiteral(", ")) + QStringLiteral(" ticked");
}

}   // namespace

QString tickCountText(const TickCounts &counts)
{
    static const KindWords words[4] = {{"department", "departments"},
                                       {"sub-department", "sub-departments"},
                                       {"level-3 department", "level-3 departments"},
                                       {"product", "products"}};
    return countText(counts, words);
}

QString tickCountShortText(const TickCounts &counts)
{
    static const KindWords words[4] = {
        {"dept.", "depts."}, {"sub-dept.", "sub-depts."}, {"level-3", "level-3"}, {"product", "products"}};
    return countText(counts, words);
}
