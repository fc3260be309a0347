#pragma once
// Pictures drawn by the program itself: the 16 x 16 images of the main window's image list and
// the 20 x 20 glyphs of "Set All" and "Reset All".

#include <QIcon>
#include <QList>
#include <QPixmap>

// 0 a red triangle pointing down, 1 an empty check box, 2 a ticked check box.
QList<QPixmap> makeImageList();

// A check box of the given size, ticked or empty.
QPixmap checkBoxPicture(int size, bool ticked);

// The icon built into the program (used when no "Res/NV32.ico" is found beside it).
QIcon builtInIcon();
