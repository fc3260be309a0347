/*
 * Entry points over untrustedCodeReasonOf. An empty trustedFrom becomes a start that is present
 * but empty, so inside() never matches it and every walk begins at the root rather than at the
 * build tree.
 */
#include "TrustedCode.h"

#include "InputFile.h"

std::optional<QString> untrustedCodeReason(const QString &path)
{
    return untrustedCodeReasonOf(path);
}

std::optional<QString> untrustedCodeReasonFrom(const QString &path, const QString &trustedFrom)
{
    return untrustedCodeReasonOf(path, trustedFrom.isEmpty() ? std::optional<QString>(QString()) : trustedFrom);
}
