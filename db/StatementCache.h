#pragma once
// Private to the database layer. The prepared statements of one attachment that no statement
// object holds at the moment, by SQL text. A statement object takes one out for as long as it
// keeps its text and gives it back when it lets go of it, so that two objects never share one
// prepared statement (and its one cursor), while a text run again and again, by one object or
// by one after another, is prepared once.

#include "FbHandles.h"

#include <firebird/Interface.h>

#include <QByteArray>
#include <QHash>
#include <QtGlobal>

namespace dblayer {

class StatementCache {
public:
    // The statement kept for text, which leaves the cache; null when none is kept.
    fb::Ref<Firebird::IStatement> take(const QByteArray &text);
    // Keeps statement for the next take of text, unless it was prepared before the last clear()
    // (generation tells when) or one is kept for that text already.
    void giveBack(const QByteArray &text, const fb::Ref<Firebird::IStatement> &statement, quint64 generation);
    // Lets go of every kept statement: the metadata changed, or the attachment goes. Statements
    // prepared before are not taken back.
    void clear();
    quint64 generation() const { return m_generation; }
    int size() const { return int(m_idle.size()); }

    static constexpr int kMaxKept = 64;

private:
    QHash<QByteArray, fb::Ref<Firebird::IStatement>> m_idle;
    quint64 m_generation = 0;
};

}   // namespace dblayer
