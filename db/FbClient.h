#pragma once
// The small toolbox over the Firebird 3 object-oriented API that the connection, the shop maker
// and the benchmark share: the master interface, the holders of interfaces (FbHandles.h), a
// status that turns every failing call into EDatabaseError, and the text codecs of the
// character sets the back-office database uses.

#include "Errors.h"
#include "FbHandles.h"

#include <firebird/Interface.h>

#include <QByteArray>
#include <QString>

namespace fb {

Firebird::IMaster *master();
Firebird::IUtil *util();

// A status vector for one call sequence. check() raises EDatabaseError with the full formatted
// message, the first error code and the SQLSTATE when the last call failed.
class Status {
public:
    Status();
    Status(const Status &) = delete;
    Status &operator=(const Status &) = delete;

    Firebird::CheckStatusWrapper *operator&() { return &m_wrapper; }   // passes as the status argument
    Firebird::CheckStatusWrapper *get() { return &m_wrapper; }
    bool failed() const;
    void check();   // raises when failed, then clears
    EDatabaseError error() const;
    void clear() { m_wrapper.init(); }

private:
    Unique<Firebird::IStatus> m_status;
    Firebird::CheckStatusWrapper m_wrapper;
};

// Raises the database error of a failed status (message, code, SQLSTATE).
[[noreturn]] void raise(Firebird::IStatus *status);

// Text codecs by Firebird character set id.
enum CharSet : unsigned {
    CsNone = 0,
    CsOctets = 1,
    CsAscii = 2,
    CsUnicodeFss = 3,
    CsUtf8 = 4,
    CsIso8859_1 = 21,
    CsWin1252 = 53
};
QString decodeText(const char *bytes, int length, unsigned charSet);
QByteArray encodeText(const QString &text, unsigned charSet);
QString fromWindows1252(const char *bytes, int length);
void fromWindows1252(const char *bytes, int length, QChar *out);   // out holds length characters
// Appends the decoded text to `to` (what decodeText returns, without a text of its own).
void appendDecodedText(QString &to, const char *bytes, int length, unsigned charSet);
QByteArray toWindows1252(const QString &text);   // characters it cannot hold become '?'

}   // namespace fb
