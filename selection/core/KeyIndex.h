#pragma once
// The selection store's index from a key's text to its id: open addressing over the ids, each
// slot holding the key's hash beside its id. A lookup compares texts only where the hashes agree,
// and growing the index never reads a text again: a big shop's load enters hundreds of thousands
// of keys, each looked up once, and a table of texts would hash every one of them again at each
// doubling. The index is at most half full.

#include <QStringView>
#include <QtGlobal>
#include <cstddef>
#include <vector>

class TKeyIndex {
public:
    static quint32 hashOf(QStringView text);

    // The id of the held key with this text (whose hash is given), or -1. textOf(id) gives the
    // text of a held key.
    template <class TextOf>
    int find(QStringView text, quint32 hash, const TextOf &textOf) const
    {
        if (m_slots.empty())
            return -1;
        for (size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            const Slot &slot = m_slots[i];
            if (slot.idPlusOne == 0)
                return -1;
            if (slot.hash == hash && textOf(slot.idPlusOne - 1) == text)
                return slot.idPlusOne - 1;
        }
    }

    // Enters the key id under its text's hash; the caller has made sure that no key of that
    // text is held.
    void insert(quint32 hash, int id);
    std::size_t size() const { return m_used; }

private:
    struct Slot {
        quint32 hash = 0;
        qint32 idPlusOne = 0;   // 0: empty
    };
    void place(quint32 hash, qint32 idPlusOne);
    void grow();

    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    std::size_t m_used = 0;
};
