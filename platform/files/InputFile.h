#pragma once
// Files read through the one door for files. Each is opened once, its last name never followed
// when it is a link, and must be a regular file (a pipe or a device is never read: it could
// answer each reader differently); what is checked and used is the bytes of that one read, which
// the caller keeps. The file joins the files this process must never write over
// (ProtectedFiles.h). Qt Core only.
//
// An input that decides what a program does (a selection, a recipe, a shops file, an audit file,
// a report to resume, a hive to import) is trusted only as sudo and ssh trust their files: the
// file and every folder above it belong to root or the user running the program, and nobody
// else can write them; a folder with the sticky bit that others may write, such as /tmp, counts
// for the entries in it of root's and the user's, which nobody else can rename or remove.

#include "ProtectedFiles.h"

#include <QByteArray>
#include <QString>
#include <optional>

struct InputFile {
    QString path;   // as given
    QByteArray bytes;
    FileIdentity identity;
};

struct InputRules {
    qint64 maxBytes = qint64(256) * 1024 * 1024;
    // A group the user (never root) belongs to may write the file and its folders: the
    // operators' machine-wide settings, which they share on purpose.
    bool sharedGroup = false;
};

// The input at path. what names it in messages ("The selection": "The selection <path> cannot be
// read: <why>"; empty: "<path>: <why>"). Raises EFileRefused when it is not to be trusted, naming
// the file, why, and the way out; EInOutError when it cannot be read (code 3 when it does not
// exist).
InputFile readTrustedInput(const QString &path, const QString &what, const InputRules &rules = {});

// A file that only informs (a report to show): never read through a link that someone else than
// root or the user made, a regular file; whoever owns it. Raises as readTrustedInput.
// protect: false for a file the program replaces itself (a hive), which stays out of the files no
// write may replace.
InputFile readPlainFile(const QString &path, const QString &what, qint64 maxBytes = qint64(256) * 1024 * 1024,
                        bool protect = true);

// Why the file at path could have been changed by someone else than root and the user (by the
// rules of readTrustedInput, links that root or the user made followed), without reading it;
// nothing when it is trusted or when there is no file there.
std::optional<QString> untrustedInputReasonOf(const QString &path, const InputRules &rules = {});

// Why code in the file at path (absolute) must not be loaded into this process, or nothing:
// the file and every folder on the way to it belong to root or the user and nobody else can
// write them (no folder that others may write counts, sticky or not); links on the way, the last
// one included, are followed when root or the user made them. start: the folder a walk of a path
// inside it starts from (none: the build tree of this program).
std::optional<QString> untrustedCodeReasonOf(const QString &path, const std::optional<QString> &start = {});

// The sentence that ends a refusal of an input: what the user can do instead.
QString trustedInputWayOut();
