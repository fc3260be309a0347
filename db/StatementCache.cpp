/*
 * Keeps idle prepared statements by their text. clear bumps a generation counter, so giveBack
 * refuses statements prepared before it.
 */
#include "StatementCache.h"

using namespace Firebird;

namespace dblayer {

fb::Ref<IStatement> StatementCache::take(const QByteArray &text)
{
    return m_idle.take(text);
}

void StatementCache::giveBack(const QByteArray &text, const fb::Ref<IStatement> &statement, quint64 generation)
{
    if (!statement || generation != m_generation || m_idle.contains(text))
        return;
    // At the limit every kept statement is dropped, not just one.
    if (m_idle.size() >= kMaxKept)
        m_idle.clear();
    m_idle.insert(text, statement);
}

void StatementCache::clear()
{
    m_idle.clear();
    ++m_generation;
}

}   // namespace dblayer
