#pragma once
// The image list il (16 x 16): 0 a red triangle pointing down (never shown), 1 an empty check
// box, 2 a ticked check box. Used by the tree's state images and the grid's CHECKED column.

#include <QPixmap>

namespace StateImages {
inline constexpr int kImageSize = 16;
const QPixmap &il(int index);   // 0, 1 or 2; any other index gives a null pixmap
}   // namespace StateImages
