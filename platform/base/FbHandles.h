#pragma once
// Owners of Firebird's object-oriented interfaces, one per kind of lifetime: Ref for the
// reference-counted ones (provider, attachment, service, transaction, statement, result set,
// metadata, blob) and Unique for the disposable ones (status, parameter block builders).
// Header-only, so that the backup component, which links none of the database layer, owns its
// handles the same way.

#include <firebird/Interface.h>

#include <memory>
#include <utility>

namespace fb {

// Holds one reference of a reference-counted interface; releases it when destroyed. Letting
// go of the last reference of an attachment, transaction or result set without detaching,
// committing or closing it ends it as the client library does: rolled back, closed, detached.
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

struct Dispose {
    template <class T>
    void operator()(T *p) const noexcept
    {
        p->dispose();
    }
};

// Holds a disposable interface (IStatus, IXpbBuilder); disposes of it when destroyed.
template <class T>
using Unique = std::unique_ptr<T, Dispose>;

}   // namespace fb
