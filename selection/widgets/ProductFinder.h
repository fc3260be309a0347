#pragma once
// Finding products by part of their description or SKU, over the whole shop: an index made once
// from the selection store's keys ("<SID>_<DESCRIPTION>"), matched without regard to letter case
// or accents ("cafe" finds "Café", "creme" finds "Crème"). Each word of the query must occur in
// the product's SKU or description; the products come in the store's key order (the loader's:
// by description).
//
// Folding for the match: compatibility decomposition (NFKD) with the combining marks dropped,
// then case folding; letters that do not decompose are spelt out as people type them without
// the accent: "ß" as "ss", "æ" as "ae", "œ" as "oe", "ø" as "o", "ł" as "l", "đ" as "d", "þ" as
// "th"; typographic quotes become straight ones ("Kellogg’s" is found by "kellogg's").

#include "SelectionStore.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <future>
#include <memory>
#include <utility>
#include <vector>

class TSelectionStore;

class TProductFinder {
public:
    // The store's key ids with their texts, of every key that at least one section holds (a
    // product no node lists cannot be ticked, so it is not offered), in key order.
    using Keys = std::vector<std::pair<int, QString>>;
    static Keys keysOf(const TSelectionStore &store);

    explicit TProductFinder(const Keys &keys);
    explicit TProductFinder(const TSelectionStore &store) : TProductFinder(keysOf(store)) {}

    struct Matches {
        QList<int> keyIds;     // the store's key ids of the first `limit` matches, in key order
        qsizetype total = 0;   // all matches
    };
    // No words in the query: no matches.
    Matches find(const QString &query, qsizetype limit) const;

    qsizetype size() const { return qsizetype(m_keyIds.size()); }

    static QString fold(QStringView text);

private:
    using Lines = std::vector<int>;
    Lines scan(const QList<QByteArray> &words) const;                        // the whole text
    Lines narrow(const Lines &from, const QList<QByteArray> &words) const;   // only these lines
    bool lineHasAll(size_t line, const QList<QByteArray> &words, qsizetype from) const;

    QByteArray m_text;                 // per product "<sid> <folded description>\n", UTF-8
    std::vector<qsizetype> m_starts;   // where each product's line starts
    std::vector<int> m_keyIds;         // the store's key id of each line

    // The matching lines of the queries typed on the way to the last one (each a prefix of it):
    // a query that goes on from one of them is looked for only in its lines, and a query taken
    // back (backspace) is found again at once.
    struct Earlier {
        QString words;   // the folded words, joined by one blank
        Lines lines;
    };
    mutable std::vector<Earlier> m_earlier;
};

// The finder of a store made on a thread of its own from a copy of its keys (the keys do not
// change after the load), so that the window thread goes on meanwhile.
class TProductIndex {
public:
    TProductIndex() = default;
    ~TProductIndex();   // waits for a build still running
    TProductIndex(const TProductIndex &) = delete;
    TProductIndex &operator=(const TProductIndex &) = delete;

    // Starts making the finder of the store's keys as they are now (again, if made before).
    void build(const TSelectionStore &store);
    // The finder: waits for the build started last; without one, makes it now.
    const TProductFinder &finder(const TSelectionStore &store);
    // The store's keys changed: the next finder() makes the finder again.
    void forget();

private:
    std::future<std::unique_ptr<TProductFinder>> m_building;
    std::unique_ptr<TProductFinder> m_finder;
};

// The SID of a store key (0 when it is not a number); its description is descriptionOfKey
// (SelectionStore.h).
qint32 skuOfKey(const QString &key);
