#pragma once
// The small toolbox over the Firebird 3 object-oriented API that the connection and the shop
// maker share: the master interface, holders for reference-counted and disposable interfaces,
// a status that turns every failing call into EDatabaseError, and the text codecs of the
// character sets the back-office database uses.

#include "Errors.h"

#include <firebird/Interface.h>

#include <QByteArray>
#include <QString>
#include <utility>

namespace fb {

Firebird::IMaster *master();
Firebird::IUtil *util();

// Holds one reference of a reference-counted interface (attachment, transaction, statement,
// result set, metadata); releases it when destroyed.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T *p) : m_p(p) {}   // adopts a reference the caller owns
    Ref(const Ref &o) : m_p(o.m_p)
    {
        if (m_p)
            m_p->addRef();
    }
    Ref(Ref &&o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    Ref &operator=(Ref o) noexcept
    {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~Ref() { reset(); }

    void reset() noexcept
    {
        if (m_p)
            std::exchange(m_p, nullptr)->release();
    }
    T *release() noexcept { return std::exchange(m_p, nullptr); }   // gives the reference away
    T *get() const noexcept { return m_p; }
    T *operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

private:
    T *m_p = nullptr;
};

// A status vector for one call sequence. check() raises EDatabaseError with the full formatted
// message, the first error code and the SQLSTATE when the last call failed.
class Status {
public:
    Status();
    ~Status();
    Status(const Status &) = delete;
    Status &operator=(const Status &) = delete;

    Firebird::CheckStatusWrapper *operator&() { return &m_wrapper; }   // passes as the status argument
    Firebird::CheckStatusWrapper *get() { return &m_wrapper; }
    bool failed() const;
    void check();   // raises when failed, then clears
    EDatabaseError error() const;
    void clear() { m_wrapper.init(); }

private:
    Firebird::IStatus *m_status;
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
