#pragma once
// The error kinds of the program. Every layer raises its own kind; all derive from
// PlimsollError, which carries the text the operator reads. Nothing is derived from
// std::runtime_error so that a catch of std::exception still sees them and what()
// always returns the UTF-8 form of message().

#include <QByteArray>
#include <QString>
#include <exception>

class PlimsollError : public std::exception {
public:
    explicit PlimsollError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A registry read of the wrong type ("Invalid data type for 'NVOffice'"), a hive that
// cannot be parsed or saved.
class ERegistryException : public PlimsollError {
public:
    using PlimsollError::PlimsollError;
};

// Any failure of the database layer; the message is the server's or the client library's.
class EDatabaseError : public PlimsollError {
public:
    EDatabaseError(QString message, int errorCode = 0, QString sqlState = {}, bool fileNotFound = false)
        : PlimsollError(std::move(message)), m_errorCode(errorCode), m_sqlState(std::move(sqlState)),
          m_fileNotFound(fileNotFound)
    {}
    int errorCode() const noexcept { return m_errorCode; }   // Firebird's isc code (gds code), 0 if none
    const QString &sqlState() const noexcept { return m_sqlState; }
    // The operating system of the database's host said that a file it was to open does not
    // exist (ENOENT; on a Windows server, no such file or path).
    bool fileNotFound() const noexcept { return m_fileNotFound; }

private:
    int m_errorCode;
    QString m_sqlState;
    bool m_fileNotFound;
};

// A failure of the component object layer, with its HRESULT (0x80040154 "Class not registered" ...).
class EOleException : public PlimsollError {
public:
    EOleException(QString message, quint32 hresult) : PlimsollError(std::move(message)), m_hresult(hresult) {}
    quint32 hresult() const noexcept { return m_hresult; }

private:
    quint32 m_hresult;
};

// File input/output error with an operating-system style code (3 = path not found).
class EInOutError : public PlimsollError {
public:
    EInOutError(QString message, int code) : PlimsollError(std::move(message)), m_code(code) {}
    int errorCode() const noexcept { return m_code; }

private:
    int m_code;
};

// A file or folder the program will not use although it could: one that someone else than root
// and the user could have changed or planted (a link, a file or folder others may write), or
// something where a file or folder should be.
class EFileRefused : public EInOutError {
public:
    explicit EFileRefused(QString message) : EInOutError(std::move(message), 5) {}
};

// Any other error the program raises itself (a folder that does not exist for a temporary name ...).
class EPlimsollOSError : public PlimsollError {
public:
    using PlimsollError::PlimsollError;
};

// The silent abort: an error that ends the running operation and is never shown.
class EAbort : public PlimsollError {
public:
    EAbort() : PlimsollError(QStringLiteral("Operation aborted")) {}
};
