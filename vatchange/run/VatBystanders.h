#pragma once
// The products a VAT change does not write but that lie under a department, sub-department or
// level-3 department whose own row it writes. With TAU_DEPT off nothing hands the node's new
// code on to them; a trigger that fires all the same (switched on by someone else during the
// run, or another trigger of the shop's) does. So their codes are read before the updates (in the
// update transaction) and again after the commit, and a product whose code changed is reported
// by the check after the commit.

#include "VatRows.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

class TFDQuery;

struct VatBystanders {
    // The nodes whose own rows the run writes.
    QList<qint32> departments;      // DEPT_ID
    QList<qint32> subDepartments;   // SUB_DEPT
    QList<qint32> l3Departments;    // L3DID
    // The products under them that the run does not write: SID -> VAT_ID before the updates.
    QHash<qint32, VatCode> before;

    bool noNodes() const { return departments.isEmpty() && subDepartments.isEmpty() && l3Departments.isEmpty(); }
};

// VAT_ID of every product under the nodes, SIDs in `written` left out. Raises EDatabaseError.
QHash<qint32, VatCode> readProductsUnder(TFDQuery &q, const VatBystanders &nodes, const QSet<qint32> &written);

// One line per product whose code is no longer what it was before the run, in order of SID. A
// product no longer found under the nodes (moved or deleted by someone else meanwhile) is none
// of the run's doing and is not reported.
QStringList bystanderChanges(const QHash<qint32, VatCode> &before, const QHash<qint32, VatCode> &after);
