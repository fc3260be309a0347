#pragma once
// Whether code in a file may be loaded into this process. A library named in the machine-wide
// hive (which a group may write) is run with the rights of whoever starts the program, root
// included: it is loaded only when nobody but root and the running user can have put it there or
// can change it. As sudo and ssh check the files they trust: the file is a regular file, and the
// file and every folder on the way to it (the links on the way followed, each link made by root
// or the running user) belong to root or the running user and cannot be written by their group
// or by others. Qt Core only.

#include <QString>
#include <optional>

// Why the code in `path` (an absolute path) must not be loaded, in words for the operator ("the
// folder /opt/x can be written by its group"); nothing when it may be.
//
// A program that runs from the build tree it was built in (a developer's or a test's, never an
// installed one) walks a path inside that tree from the tree's own folder: where a checkout lives
// (a temporary folder, another user's home) is its builder's business, while everything the
// build made is still checked.
std::optional<QString> untrustedCodeReason(const QString &path);

// The same, with the folders above `trustedFrom` taken as checked (empty: none): the rule above,
// for tests.
std::optional<QString> untrustedCodeReasonFrom(const QString &path, const QString &trustedFrom);
