#pragma once
// The binary contract between the object layer and an in-process server (a shared library that
// offers automation objects and ActiveX controls). Header-only: the server library includes it
// without linking the object layer.
//
// A server exports one C entry point, PlimsollComCreateObject, that makes an object of a class
// id. Every call across the boundary reports failure by an HRESULT and the object's errorText(),
// never by a C++ exception, as COM does; the host side turns failures into EOleException.

#include <QList>
#include <QString>
#include <QUuid>
#include <QtGlobal>

class QWidget;

namespace com {

using HRESULT = quint32;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = 0x80004005;
constexpr HRESULT E_POINTER = 0x80004003;
constexpr HRESULT REGDB_E_CLASSNOTREG = 0x80040154;
constexpr HRESULT DISP_E_MEMBERNOTFOUND = 0x80020003;
constexpr HRESULT DISP_E_TYPEMISMATCH = 0x80020005;
constexpr HRESULT DISP_E_BADPARAMCOUNT = 0x8002000E;

inline bool failed(HRESULT hr)
{
    return (hr & 0x80000000u) != 0;
}

// An automation value: empty (VT_EMPTY), a 32-bit signed integer (VT_I4) or a string (VT_BSTR).
// A string may be null, which is not the same as an empty one.
class Variant {
public:
    enum class Type { Empty, Int, String };

    Variant() = default;
    static Variant fromInt(qint32 value)
    {
        Variant v;
        v.m_type = Type::Int;
        v.m_int = value;
        return v;
    }
    // Keeps the text as it is: a null QString gives a null string, "" an empty one.
    static Variant fromString(const QString &text)
    {
        Variant v;
        v.m_type = Type::String;
        v.m_null = text.isNull();
        v.m_text = v.m_null ? QString() : text;
        return v;
    }
    static Variant nullString() { return fromString(QString()); }
    // As the automation controller sends a text: an empty text goes as a null string.
    static Variant fromText(const QString &text) { return text.isEmpty() ? nullString() : fromString(text); }

    Type type() const { return m_type; }
    bool isEmpty() const { return m_type == Type::Empty; }
    bool isInt() const { return m_type == Type::Int; }
    bool isString() const { return m_type == Type::String; }
    bool isNullString() const { return m_type == Type::String && m_null; }

    qint32 intValue() const { return m_int; }   // meaningful for Type::Int
    QString stringValue() const                 // meaningful for Type::String; null stays null
    {
        return m_null ? QString() : (m_text.isNull() ? QStringLiteral("") : m_text);
    }

    bool operator==(const Variant &o) const
    {
        if (m_type != o.m_type)
            return false;
        switch (m_type) {
        case Type::Empty:
            return true;
        case Type::Int:
            return m_int == o.m_int;
        case Type::String:
            return m_null == o.m_null && m_text == o.m_text;
        }
        return false;
    }

private:
    Type m_type = Type::Empty;
    qint32 m_int = 0;
    bool m_null = false;
    QString m_text;
};

// The automation interface of an object (IDispatch, reached by dispatch id only).
class IDispatchObject {
public:
    virtual HRESULT getProperty(qint32 dispId, Variant *result) = 0;
    virtual HRESULT putProperty(qint32 dispId, const Variant &value) = 0;
    virtual HRESULT invoke(qint32 dispId, const QList<Variant> &args, Variant *result) = 0;
    // The description of the last failing call (what IErrorInfo gives); empty for the
    // standard message of the HRESULT.
    virtual QString errorText() const = 0;
    // The interface id this object's dispatch interface implements.
    virtual QUuid interfaceId() const = 0;
    // The control's window; it owns this object (deleting the widget ends the object).
    // Null for an object without a window.
    virtual QWidget *widget() = 0;
    // Ends an object without a window (objects with a window end with their widget).
    virtual void release() = 0;

protected:
    ~IDispatchObject() = default;
};

}   // namespace com

// The entry point an in-process server exports: makes an object of class `clsid` (registry form,
// "{XXXXXXXX-...}") and stores it in *object; REGDB_E_CLASSNOTREG for a class it does not offer.
#define PLIMSOLL_COM_ENTRY_NAME "PlimsollComCreateObject"
extern "C" {
typedef com::HRESULT (*PlimsollComCreateObjectFn)(const char *clsid, com::IDispatchObject **object);
}
