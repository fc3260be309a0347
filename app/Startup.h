#pragma once
// Start-up of the program: the modules, the application object, the icon, the visual style,
// the title, the main window and the message loop; then everything in reverse.

#include <QString>

// Makes the style sheet ":/styles/<name>.qss" of the program's resources the active style.
// A style that is not there is reported in an error box and the look stays as it was.
bool applyStyle(const QString &name);

// The icon "Res/NV32.ico" in the program's folder when that file exists, otherwise the one
// built into the program, as the application's icon. True when the file was used.
bool loadApplicationIcon();

// The whole program; returns its exit code.
int runPlimsoll(int argc, char **argv);
