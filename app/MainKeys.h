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
// The Menu key's stand-in: the menu of the tree or the grid, whichever has the keyboard.
inline QKeySequence menu()
{
    return QKeySequence(Qt::SHIFT | Qt::Key_F10);
}
// The tree's and the grid's own key: named in the menus, not taken from them.
inline QKeySequence tick()
{
    return QKeySequence(Qt::Key_Space);
}

// How a key is written for the operator ("Ctrl+F").
inline QString text(const QKeySequence &keys)
{
    return keys.toString(QKeySequence::NativeText);
}
}   // namespace MainKeys
