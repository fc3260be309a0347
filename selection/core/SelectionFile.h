#pragma once
// A saved selection: which nodes and products to tick, in a UTF-8 JSON file that people
// exchange (the main window saves and loads it, plimsoll-apply rolls it out to many shops):
//
//   { "nodes": [ {"level": 1, "id": 10, "name": "MAGAZINES"}, {"name": "NEWSPAPERS"} ],
//     "except_nodes": [ {"level": 2, "id": 40} ],
//     "include_products": [ {"id": 7001, "name": "Daily News"} ],
//     "exclude_products": [5006],
//     "target": {"vat_id": 7},
//     "not_before": "2022-12-31T00:00" }
//
// Every key is optional, but a file must name at least one node or product. A node is named by
// its level (1 department, 2 sub-department, 3 level-3 department) and id, or by its name, which
// matches every node whose description is that name as the newspapers preselection matches it
// (nodeNameKey). A node named by its id, and a product, may carry its name beside the id: what it
// was called where the file was made, for the people who read the file; it is found by its id
// all the same, and a shop that calls it otherwise is told so (SelectionTicks.h). What a
// selection ticks is in SelectionTicks.h.
//
// "target" and "not_before" make a recipe for plimsoll-apply: the code the ticked rows are given
// (a code by its id, or {"vat_type": 2, "valid_on": "2022-12-31"}: the code of that type valid on
// that date) and the moment before which the change may not run (a local time, or ISO 8601 with
// an offset; see parseMoment). A file without them means what "Proceed" does.
//
// The reader is strict, so that a mistake in a hand-edited file is never read as something else:
// a key it does not know, a value of the wrong type, a number that is not a whole 32-bit number
// (levels 1 to 3), a key given twice in one object, a node or product listed twice, a product in
// both product lists, an excepted node that is also named, and a file that names nothing are all
// refused, with a message that says where: the key and the position in its list, counted from 0
// ("nodes[1].level: ..."), or the line and column of a syntax error.

#include "Errors.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

struct NodeRef {
    int level = 0;   // 1, 2 or 3 with an id; 0: named by name
    qint32 id = 0;
    // As written: the name it is found by, or (with an id) the name written beside it; may be empty.
    QString name;

    static NodeRef byId(int level, qint32 id, const QString &name = {}) { return {level, id, name}; }
    static NodeRef byName(const QString &name) { return {0, 0, name}; }
    bool isByName() const { return level == 0; }
    // "level 1 id 10", "MAGAZINES (level 1 id 10)" or "named "NEWSPAPERS"", as messages show it.
    QString text() const;
    friend bool operator==(const NodeRef &, const NodeRef &) = default;
};

// The VAT code a selection gives the ticked rows: one by its id, or the code of a type that is
// valid on a date.
struct VatTargetRecipe {
    std::optional<qint32> vatId;
    qint32 vatType = 0;
    QDate validOn;

    static VatTargetRecipe byId(qint32 id) { return {id, 0, {}}; }
    static VatTargetRecipe byType(qint32 type, const QDate &validOn) { return {std::nullopt, type, validOn}; }
    // "VAT code 7", "the VAT code of type 2 valid on 2022-12-31", as messages show it.
    QString text() const;
    friend bool operator==(const VatTargetRecipe &, const VatTargetRecipe &) = default;
};

struct SavedSelection {
    QList<NodeRef> nodes;         // ticked, with every node below them and their products
    QList<NodeRef> exceptNodes;   // left unticked (the node alone) although a node above is named
    QList<qint32> includeProducts;
    QList<qint32> excludeProducts;
    // The names written beside the products' ids (a product without one is not here).
    QHash<qint32, QString> productNames;
    std::optional<VatTargetRecipe> target;   // none: the target of "Proceed"
    std::optional<QDateTime> notBefore;      // none: the date gate of "Proceed"
    QString notBeforeText;                   // as the file writes it

    bool isEmpty() const { return nodes.isEmpty() && includeProducts.isEmpty() && excludeProducts.isEmpty(); }
    friend bool operator==(const SavedSelection &, const SavedSelection &) = default;
};

class ESelectionFileError : public PlimsollError {
public:
    using PlimsollError::PlimsollError;
};

// The file's bytes (a UTF-8 byte order mark is allowed); raises ESelectionFileError.
SavedSelection parseSelection(const QByteArray &bytes);
// The selection file at path, an input that decides what a program does: trusted as InputFile.h
// says and read once; its bytes are the ones parsed. Raises EFileRefused when it is not to be
// trusted, ESelectionFileError when it cannot be read or parsed (naming the file).
struct SelectionInput {
    SavedSelection selection;
    QByteArray bytes;
};
SelectionInput readSelectionInput(const QString &path);
SavedSelection readSelectionFile(const QString &path);

// The file's text: one node per line, keys in the order above, empty lists left out; products ten
// to a line, or one a line with their names when the selection has names.
QByteArray selectionText(const SavedSelection &selection);
// Replaces the file at path as a whole (OutputFile.h; mode 0644: a selection names nothing but
// nodes and products); raises EInOutError.
void writeSelectionFile(const QString &path, const SavedSelection &selection);
