/*
 * Formats tick counts as text. groupedNumber puts a comma between each group of three digits.
 * counted adds the singular noun only for a count of exactly 1. tickCountText joins the non-zero
 * counts, as in "2 departments, 1,204 products ticked", or gives "Nothing ticked".
 */
#include "TickCount.h"

#include <QStringList>

QString groupedNumber(qint64 value)
{
    const bool negative = value < 0;
    // The digits of the magnitude (the lowest value has no positive counterpart in qint64).
    QString digits = QString::number(value);
    // The minus sign is dropped so that only digits are grouped.
    if (negative)
        digits.remove(0, 1);
    // Commas are inserted from the right, so earlier positions stay valid. For example, "1234567"
    // gets a comma at 4 and then at 1, giving "1,234,567".
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return negative ? QLatin1Char('-') + digits : digits;
}

namespace {

QString counted(qint64 count, const char *one, const char *many)
{
    return groupedNumber(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

}   // namespace

QString tickCountText(const TickCounts &counts)
{
    if (counts.nothing())
        return QStringLiteral("Nothing ticked");
    QStringList parts;
    if (counts.departments)
        parts << counted(counts.departments, "department", "departments");
    if (counts.subDepartments)
        parts << counted(counts.subDepartments, "sub-department", "sub-departments");
    if (counts.level3)
        parts << counted(counts.level3, "level-3 department", "level-3 departments");
    if (counts.products)
        parts << counted(counts.products, "product", "products");
    return parts.join(QStringLiteral(", ")) + QStringLiteral(" ticked");
}
