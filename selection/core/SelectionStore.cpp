#include "SelectionStore.h"

#include "KeyIndex.h"
#include "ShopNode.h"
#include "uUtils.h"

#include <QHash>
#include <QVarLengthArray>
#include <deque>
#include <vector>

// Values are interned: the store holds millions of "Y"/"N" entries on a big shop, and a small
// index per entry costs far less than a text. Every key keeps the list of the sections that
// hold it with its position there, so writing a key everywhere touches only those sections.
// Every key also counts the sections in which it reads as ticked, and the store the keys whose
// count is above 0: the window's count line reads it after every tick.
struct TSelectionStore::Impl {
    struct Section {
        QString name;
        std::vector<int> keyIds;       // in first-write order
        std::vector<quint16> values;   // parallel to keyIds
        int ticked = 0;                // keys whose value here reads as ticked
    };
    struct Placement {
        int section;
        int position;
    };
    struct Key {
        QString text;
        QVarLengthArray<Placement, 3> placements;   // a product lies in up to three sections
        int tickedIn = 0;                           // sections in which the value reads as ticked
    };

    std::vector<Section> sections;
    QHash<QString, int> sectionIndex;
    // A deque: growing never moves the keys already held (a vector would move them all at
    // every doubling, a pause of tens of milliseconds on a big shop's load).
    std::deque<Key> keys;
    TKeyIndex keyIndex;
    QStringList valuePool;
    std::vector<bool> valueTicked;   // parallel to valuePool: ynToBool of the value
    QHash<QString, quint16> valueIndex;
    qsizetype tickedKeys = 0;
    quint64 revision = 0;

    quint16 internValue(const QString &value)
    {
        if (!valuePool.isEmpty() && valuePool.constLast() == value)
            return quint16(valuePool.size() - 1);
        const auto it = valueIndex.constFind(value);
        if (it != valueIndex.constEnd())
            return it.value();
        const auto id = quint16(valuePool.size());
        valuePool.append(value);
        valueTicked.push_back(ynToBool(value));
        valueIndex.insert(value, id);
        return id;
    }

    // A value of the key in one section went from `from` to `to` (-1: the section did not hold it).
    void counted(Key &key, Section &section, int from, int to)
    {
        const bool was = from >= 0 && valueTicked[size_t(from)];
        const bool is = to >= 0 && valueTicked[size_t(to)];
        if (was == is)
            return;
        section.ticked += is ? 1 : -1;
        if (is) {
            if (key.tickedIn++ == 0)
                ++tickedKeys;
        } else if (--key.tickedIn == 0) {
            --tickedKeys;
        }
    }

    // The id of the key with this text, or -1.
    int findKey(QStringView text, quint32 hash) const
    {
        return keyIndex.find(text, hash, [this](int id) { return QStringView(keys[size_t(id)].text); });
    }
    int findKey(QStringView text) const { return findKey(text, TKeyIndex::hashOf(text)); }

    const Placement *placementIn(const Key &key, int section) const
    {
        for (const Placement &p : key.placements)
            if (p.section == section)
                return &p;
        return nullptr;
    }
};

TSelectionStore::TSelectionStore() : d(std::make_unique<Impl>())
{}
TSelectionStore::~TSelectionStore() = default;

int TSelectionStore::sectionId(const QString &section)
{
    const auto it = d->sectionIndex.constFind(section);
    if (it != d->sectionIndex.constEnd())
        return it.value();
    const int id = int(d->sections.size());
    d->sections.push_back({section, {}, {}});
    d->sectionIndex.insert(section, id);
    return id;
}

int TSelectionStore::keyId(const QString &key)
{
    // The text is hashed once for the lookup and, for a new key, its entry.
    const quint32 hash = TKeyIndex::hashOf(key);
    const int known = d->findKey(key, hash);
    if (known >= 0)
        return known;
    const int id = int(d->keys.size());
    d->keys.push_back({key, {}});
    d->keyIndex.insert(hash, id);
    return id;
}

void TSelectionStore::writeValue(int sectionId, int keyId, const QString &value)
{
    ++d->revision;
    const quint16 valueId = d->internValue(value);
    Impl::Key &k = d->keys[size_t(keyId)];
    Impl::Section &s = d->sections[size_t(sectionId)];
    if (const Impl::Placement *p = d->placementIn(k, sectionId)) {
        quint16 &stored = s.values[size_t(p->position)];
        d->counted(k, s, stored, valueId);
        stored = valueId;
        return;
    }
    d->counted(k, s, -1, valueId);
    k.placements.append({sectionId, int(s.keyIds.size())});
    s.keyIds.push_back(keyId);
    s.values.push_back(valueId);
}

void TSelectionStore::writeValues(int sectionId, const int *keyIds, qsizetype count, const QString &value)
{
    ++d->revision;
    const quint16 valueId = d->internValue(value);
    Impl::Section &s = d->sections[size_t(sectionId)];
    s.keyIds.reserve(s.keyIds.size() + size_t(count));
    s.values.reserve(s.values.size() + size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        Impl::Key &k = d->keys[size_t(keyIds[i])];
        if (const Impl::Placement *p = d->placementIn(k, sectionId)) {
            quint16 &stored = s.values[size_t(p->position)];
            d->counted(k, s, stored, valueId);
            stored = valueId;
            continue;
        }
        d->counted(k, s, -1, valueId);
        k.placements.append({sectionId, int(s.keyIds.size())});
        s.keyIds.push_back(keyIds[i]);
        s.values.push_back(valueId);
    }
}

void TSelectionStore::writeValue(const QString &section, const QString &key, const QString &value)
{
    // The section first: it comes into being with its first value.
    const int sid = sectionId(section);
    writeValue(sid, keyId(key), value);
}

QString TSelectionStore::readValue(const QString &section, const QString &key, const QString &defaultValue) const
{
    const auto sit = d->sectionIndex.constFind(section);
    const int keyId = d->findKey(key);
    if (sit == d->sectionIndex.constEnd() || keyId < 0)
        return defaultValue;
    const Impl::Key &k = d->keys[size_t(keyId)];
    const Impl::Placement *p = d->placementIn(k, sit.value());
    if (!p)
        return defaultValue;
    return d->valuePool.at(d->sections[size_t(sit.value())].values[size_t(p->position)]);
}

QStringList TSelectionStore::sectionNames() const
{
    QStringList names;
    names.reserve(qsizetype(d->sections.size()));
    for (const Impl::Section &s : d->sections)
        names.append(s.name);
    return names;
}

QStringList TSelectionStore::keysOf(const QString &section) const
{
    QStringList result;
    const auto sit = d->sectionIndex.constFind(section);
    if (sit == d->sectionIndex.constEnd())
        return result;
    const Impl::Section &s = d->sections[size_t(sit.value())];
    result.reserve(qsizetype(s.keyIds.size()));
    for (int keyId : s.keyIds)
        result.append(d->keys[size_t(keyId)].text);
    return result;
}

QList<TSelectionStore::Entry> TSelectionStore::entriesOf(const QString &section) const
{
    QList<Entry> result;
    const auto sit = d->sectionIndex.constFind(section);
    if (sit == d->sectionIndex.constEnd())
        return result;
    const Impl::Section &s = d->sections[size_t(sit.value())];
    result.reserve(qsizetype(s.keyIds.size()));
    for (size_t i = 0; i < s.keyIds.size(); ++i)
        result.append({d->keys[size_t(s.keyIds[i])].text, d->valuePool.at(s.values[i])});
    return result;
}

int TSelectionStore::keyCountOf(const QString &section) const
{
    const auto sit = d->sectionIndex.constFind(section);
    return sit == d->sectionIndex.constEnd() ? 0 : int(d->sections[size_t(sit.value())].keyIds.size());
}

bool TSelectionStore::hasSection(const QString &section) const
{
    return d->sectionIndex.contains(section);
}

void TSelectionStore::clear()
{
    const quint64 revision = d->revision;
    d = std::make_unique<Impl>();
    d->revision = revision + 1;
}

void TSelectionStore::setKeyEverywhere(const QString &key, const QString &value)
{
    const int keyId = d->findKey(key);
    if (keyId < 0)
        return;
    ++d->revision;
    const quint16 valueId = d->internValue(value);
    Impl::Key &k = d->keys[size_t(keyId)];
    for (const Impl::Placement &p : k.placements) {
        Impl::Section &section = d->sections[size_t(p.section)];
        quint16 &stored = section.values[size_t(p.position)];
        // A key whose value is empty counts as not held (it reads like the empty default).
        if (!d->valuePool.at(stored).isEmpty()) {
            d->counted(k, section, stored, valueId);
            stored = valueId;
        }
    }
}

quint64 TSelectionStore::revision() const
{
    return d->revision;
}

int TSelectionStore::tickedCountOf(const QString &section) const
{
    const auto sit = d->sectionIndex.constFind(section);
    return sit == d->sectionIndex.constEnd() ? 0 : d->sections[size_t(sit.value())].ticked;
}

qsizetype TSelectionStore::tickedKeyCount() const
{
    return d->tickedKeys;
}

int TSelectionStore::keyCount() const
{
    return int(d->keys.size());
}

int TSelectionStore::findKey(const QString &key) const
{
    return d->findKey(key);
}

QString TSelectionStore::keyText(int keyId) const
{
    return keyId >= 0 && size_t(keyId) < d->keys.size() ? d->keys[size_t(keyId)].text : QString();
}

bool TSelectionStore::keyTicked(int keyId) const
{
    return keyId >= 0 && size_t(keyId) < d->keys.size() && d->keys[size_t(keyId)].tickedIn > 0;
}

qsizetype TSelectionStore::sectionCountOfKey(int keyId) const
{
    return keyId >= 0 && size_t(keyId) < d->keys.size() ? d->keys[size_t(keyId)].placements.size() : 0;
}

QStringList TSelectionStore::sectionsOfKey(int keyId) const
{
    QStringList names;
    if (keyId < 0 || size_t(keyId) >= d->keys.size())
        return names;
    for (const Impl::Placement &p : d->keys[size_t(keyId)].placements)
        names.append(d->sections[size_t(p.section)].name);
    return names;
}

QString sectionNameOf(int level, qint32 id)
{
    if (id >= 1 && id <= 99999)
        return QString::number(qint64(level) * 100000 + id);
    // Outside the range the number would land on another node's name (department 100001 and
    // sub-department 1 would both be 200001); a name that is not a number is nobody else's.
    return QStringLiteral("%1:%2").arg(level).arg(id);
}

QString sectionOfNode(const ShopNode &node)
{
    return node.section.isEmpty() ? sectionNameOf(node.level, node.id) : node.section;
}

qint32 productIdOfKey(const QString &key)
{
    const qsizetype cut = key.indexOf(QLatin1Char('_'));
    return qint32(textToInt64(cut >= 0 ? key.left(cut) : key, 0));
}

QString descriptionOfKey(const QString &key)
{
    const qsizetype cut = key.indexOf(QLatin1Char('_'));
    return cut < 0 ? QString() : key.mid(cut + 1);
}
