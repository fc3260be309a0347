#pragma once
// A roll-out as JUnit XML, for the dashboards that read it: one test suite per roll-out (and group,
// when its shops have groups), one test case per shop named after its database, with its seconds;
// a shop that needs action (RolloutNextStep.h) is a failure whose type is its outcome and whose
// text gives its cause, its next step and its command; a dry-run shop is skipped (nothing failed,
// nothing was done).

#include "RolloutReportInput.h"

#include <QByteArray>
#include <QList>

QByteArray rolloutJUnitXml(const QList<Rollout> &rollouts);
