#pragma once
// The program-wide, memory-only store of the operator's product ticks: named sections (one per
// tree node that lists products) of keys "<SID>_<DESCRIPTION>" with the values "Y" or "N".
// Sections keep the order in which they came into being, keys the order of their first write.

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class TSelectionStore {
public:
    TSelectionStore();
    ~TSelectionStore();
    TSelectionStore(const TSelectionStore &) = delete;
    TSelectionStore &operator=(const TSelectionStore &) = delete;

    void writeValue(const QString &section, const QString &key, const QString &value);
    QString readValue(const QString &section, const QString &key, const QString &defaultValue) const;
    QStringList sectionNames() const;
    QStringList keysOf(const QString &section) const;   // empty for a section that does not exist
    bool hasSection(const QString &section) const;
    int keyCountOf(const QString &section) const;   // 0 for a section that does not exist

    // The keys of one section with their values, in key order (one pass instead of a read per key).
    struct Entry {
        QString key;
        QString value;
    };
    QList<Entry> entriesOf(const QString &section) const;
    void clear();

    // Writes value to key in every section that holds it (an index from key to sections keeps
    // this proportional to the sections that hold the key, not to all sections).
    void setKeyEverywhere(const QString &key, const QString &value);

    // The number of keys that read as ticked ("Y", letter case ignored) in at least one section.
    // Kept up to date by every write, so that reading it costs nothing however big the store.
    qsizetype tickedKeyCount() const;
    // The keys of one section that read as ticked there (0 for a section that does not exist);
    // kept up to date by every write as well.
    int tickedCountOf(const QString &section) const;
    // Moves on with every write (and clear): what was computed from the values is still good
    // while it stays the same.
    quint64 revision() const;

    // Keys by id, 0 .. keyCount() - 1, in the order they were first seen.
    int keyCount() const;
    int findKey(const QString &key) const;   // -1 for a key the store has never seen
    QString keyText(int keyId) const;
    bool keyTicked(int keyId) const;   // "Y" in at least one section
    // The sections that hold the key, in the order it was first written into them.
    QStringList sectionsOfKey(int keyId) const;
    qsizetype sectionCountOfKey(int keyId) const;

    // For a loader that writes the same keys into several sections: each text looked up once.
    int sectionId(const QString &section);   // creates the section when it is new
    int keyId(const QString &key);           // the key is held by no section until written
    void writeValue(int sectionId, int keyId, const QString &value);
    // writeValue(sectionId, keyIds[i], value) for each of the count keys, in that order.
    void writeValues(int sectionId, const int *keyIds, qsizetype count, const QString &value);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// Section name of a tree node: decimal text of level * 100000 + id for ids 1..99999; ids outside
// that range get a name of their own that no other node shares.
QString sectionNameOf(int level, qint32 id);

// The product id of a store key: its text before the first "_" (all of it without one) as a
// number with the default 0, kept in 32 bits.
qint32 productIdOfKey(const QString &key);
// The product's whole description in a store key: the text after the first "_" (empty without
// one).
QString descriptionOfKey(const QString &key);
