#pragma once
// The keys of the main window's commands, in one place: the commands, their context menus and
// the list of keys (F1) all take them from here.

#include <QKeySequence>

namespace MainKeys {
inline QKeySequence find()
{
    return QKeySequence(Qt::CTRL | Qt::Key_F);
}
inline QKeySequence review()
{
    return QKeySequence(Qt::CTRL | Qt::Key_R);
}
inline QKeySequence openSelection()
{
    return QKeySequence(Qt::CTRL | Qt::Key_O);
}
inline QKeySequence saveSelection()
{
    return QKeySequence(Qt::CTRL | Qt::Key_S);
}
inline QKeySequence tickAll()
{
    return QKeySequence(Qt::CTRL | Qt::Key_T);
}
inline QKeySequence untickAll()
{
    return QKeySequence(Qt::CTRL | Qt::Key_U);
}
inline QKeySequence keys()
{
    return QKeySequence(Qt::Key_F1);
}
inline QKeySequence tick()
{
    return QKeySequence(Qt::Key_Space);
}   // the tree's and the grid's own

// How a key is written for the operator ("Ctrl+F").
inline QString text(const QKeySequence &keys)
{
    return keys.toString(QKeySequence::NativeText);
}
}   // namespace MainKeys
