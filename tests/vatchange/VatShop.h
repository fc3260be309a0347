#pragma once
// A small back-office database for the VAT change tests, made in a temporary folder: three
// departments with sub-departments and level-3 departments, products under every node, the VAT
// codes (1 standard, 3 reduced, 7 the 0% code valid on 2022-12-31) and the trigger TAU_DEPT, which hands a
// department's VAT code on to its products. Also the tree and the selection store the loader
// would make from it.

#include "SelectionStore.h"
#include "VatChange.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QTemporaryDir>

class TFDConnection;

struct ShopProduct {
    qint32 sid;
    QString description;
    qint32 dept, sub, l3;
};

class VatShop {
public:
    // products: number of products; zeroCode: whether the 0% code exists.
    explicit VatShop(int products = 120, bool zeroCode = true);
    // A shop made earlier (by another process): its tree and products are read back.
    static VatShop open(const QString &path);
    VatShop(VatShop &&) = default;
    ~VatShop();

    QString path() const { return m_path; }
    QString folder() const { return m_dir.path(); }
    const QList<ShopProduct> &products() const { return m_products; }

    // The tree in index order and a store with every product "N", as loaded.
    QList<ShopNode> nodes() const;
    void fillStore(TSelectionStore &store) const;

    // Ticks a product in every section that lists it (as the grid does).
    static void tickProduct(TSelectionStore &store, const ShopProduct &p);

    // Current codes: "T:key" -> "vat/purch" for every row of the four tables.
    QHash<QString, QString> snapshot() const;
    bool triggerActive() const;

    static constexpr qint32 kStandard = 1;
    static constexpr qint32 kZero = 7;

private:
    struct Existing {};
    VatShop(Existing, const QString &path);
    QTemporaryDir m_dir;
    QString m_path;
    QList<ShopProduct> m_products;
    QList<ShopNode> m_nodes;
};

// Registers the shop as the last-used database in the current registry (PLIMSOLL_REGISTRY).
void registerShop(const QString &path);
