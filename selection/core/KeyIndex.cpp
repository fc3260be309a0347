#include "KeyIndex.h"

#include <cstring>

quint32 TKeyIndex::hashOf(QStringView text)
{
    // Eight bytes of the text at a time, each step mixed by a multiplication; the last bytes and
    // the length go into a final mix that spreads every bit over the low bits the slots use.
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    std::size_t left = std::size_t(text.size()) * sizeof(char16_t);
    quint64 h = 0x9E3779B97F4A7C15ull ^ left;
    while (left >= 8) {
        quint64 word;
        std::memcpy(&word, bytes, 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
        bytes += 8;
        left -= 8;
    }
    quint64 tail = 0;
    if (left > 0)   // an empty text may have no characters at all to point at
        std::memcpy(&tail, bytes, left);
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return quint32(h);
}

void TKeyIndex::insert(quint32 hash, int id)
{
    if ((m_used + 1) * 2 > m_slots.size())
        grow();
    place(hash, id + 1);
    ++m_used;
}

void TKeyIndex::place(quint32 hash, qint32 idPlusOne)
{
    std::size_t i = hash & m_mask;
    while (m_slots[i].idPlusOne != 0)
        i = (i + 1) & m_mask;
    m_slots[i] = {hash, idPlusOne};
}

void TKeyIndex::grow()
{
    std::vector<Slot> old(m_slots.empty() ? 16 : m_slots.size() * 2);
    old.swap(m_slots);
    m_mask = m_slots.size() - 1;
    for (const Slot &slot : old)
        if (slot.idPlusOne != 0)
            place(slot.hash, slot.idPlusOne);
}
