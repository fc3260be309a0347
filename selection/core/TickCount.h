#pragma once
// What is ticked, counted by kind, and the line the main window's button bar shows for it:
// "1 department, 3 sub-departments, 1,204 products ticked", or "Nothing ticked".

#include <QString>
#include <QtGlobal>

struct TickCounts {
    int departments = 0;      // ticked nodes read as departments
    int subDepartments = 0;   // ... as sub-departments
    int level3 = 0;           // ... as level-3 departments
    qsizetype products = 0;   // distinct products "Y" in at least one section

    bool nothing() const { return departments == 0 && subDepartments == 0 && level3 == 0 && products == 0; }
    friend bool operator==(const TickCounts &, const TickCounts &) = default;
};

// The kinds with a count above 0, in the order above, each in its singular or plural.
QString tickCountText(const TickCounts &counts);
// The same in short words, for a line without the room: "1 dept., 3 sub-depts., 6 level-3,
// 1,204 products ticked".
QString tickCountShortText(const TickCounts &counts);

// A whole number with a comma between groups of three digits ("1,204"), whatever the locale.
QString groupedNumber(qint64 value);
