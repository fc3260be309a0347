#pragma once
// A scriptable stand-in for the backup component's controls, built as a shared library of its
// own and registered under the component's class ids in a test registry: it records every call
// and answers ModalResult as the test says.

#include "ComApi.h"

#include <QList>
#include <QString>

struct ScriptCall {
    QString clsid;   // registry form
    enum Kind { Put, Get, Invoke } kind = Put;
    qint32 dispId = 0;
    com::Variant value;   // the value put
};

struct ScriptState {
    QList<ScriptCall> calls;
    QStringList created;   // class ids of the controls made, in order
    int destroyed = 0;
    // What ModalResult answers: zeroPolls times 0, then modalResult.
    qint32 modalResult = 1;
    int zeroPolls = 0;
    int modalResultReads = 0;
    QList<qint32> modalResultScript;   // when given, the answers of the first reads, in order
    int failModalResultRead = 0;       // this read of ModalResult (from 1) fails with "Scripted failure"
    qint32 failPutDispId = -1;         // a put of this id fails with E_FAIL "Scripted failure"
    QString answerFileName;            // BackupFileName answered after the job ("" = the last written)

    void reset() { *this = ScriptState(); }
    QList<ScriptCall> puts(const QString &clsid) const
    {
        QList<ScriptCall> r;
        for (const auto &c : calls)
            if (c.kind == ScriptCall::Put && c.clsid == clsid)
                r << c;
        return r;
    }
};

extern "C" {
typedef ScriptState *(*ScriptStateFn)();
}
