#pragma once
// Many rows' update statements in one round trip to a Firebird server: an EXECUTE BLOCK that runs
// the same update statement once for each row, in the order of the rows, each with parameters of
// its own. The block's input parameters are the statement's parameters with the row's number
// added ("VID_0", "SID_0", "VID_1", …, all INTEGER, like the columns they are written to), bound
// by position: the parameters of row 0 in the statement's order, then those of row 1, and so on.
// A failing statement fails the block, and the block's work is undone with it.

#include <QString>

// The block for `rows` rows of statement (a statement with ":NAME" parameters and no "?" of its
// own, such as kUpdateProductSQL).
QString vatUpdateBlockSQL(const QString &statement, int rows);

// The most rows in one block: Firebird 3 allows a statement 256 contexts, and each update
// statement in a block takes two. (The text of a block of the VAT change's longest statement is
// then about 24 KB, below the 64 KB a statement may have.)
inline constexpr int kVatBlockMaxRows = 128;
