#pragma once
// Where the back-office product's files are, found from its site settings.

#include <QString>

QString programFolder();                    // folder of the back-office main program, ending in "/"
QString localDBPath();                      // local path of the last-used database
QString dataFolder();                       // folder of localDBPath, ending in "/"
QString tempFolder(bool useSystem);         // ending in "/", created when missing
QString localPathOf(const QString &path);   // server path -> local path ("" when unknown)

// Module start and end: the program-folder lookup ("NV32Main.exe") and its clearing.
void initLocations();
void finalLocations();
