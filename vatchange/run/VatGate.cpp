/*
 * Fixes the gate moment, in local time, and its refusal text.
 */
#include "VatGate.h"

QDateTime vatGateMoment()
{
    return QDateTime(QDate(2022, 12, 31), QTime(0, 0, 0));
}

QString vatGateText()
{
    return QStringLiteral("This tool can only be run from 00:00:00 on 31 Dec 2022");
}
