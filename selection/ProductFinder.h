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

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <vector>

class TSelectionStore;

class TProductFinder {
public:
    // Indexes every key that at least one section holds (a product no node lists cannot be
    // ticked, so it is not offered).
    explicit TProductFinder(const TSelectionStore &store);

    struct Matches {
        QList<int> keyIds;     // the store's key ids of the first `limit` matches, in key order
        qsizetype total = 0;   // all matches
    };
    // No words in the query: no matches.
    Matches find(const QString &query, qsizetype limit) const;

    qsizetype size() const { return qsizetype(m_keyIds.size()); }

    static QString fold(QStringView text);

private:
    QByteArray m_text;                 // per product "<sid> <folded description>\n", UTF-8
    std::vector<qsizetype> m_starts;   // where each product's line starts
    std::vector<int> m_keyIds;         // the store's key id of each line
};

// The parts of a store key: the SID (0 when it is not a number) and the whole description (the
// text after the first "_").
qint32 skuOfKey(const QString &key);
QString descriptionOfKey(const QString &key);
