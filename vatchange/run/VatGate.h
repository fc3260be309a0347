#pragma once
// The moment from which a VAT change may run, and the text that refuses an earlier run.

#include <QDateTime>
#include <QString>

QDateTime vatGateMoment();   // 00:00:00 on 31 Dec 2022, local time
QString vatGateText();
