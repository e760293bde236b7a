/*
 * Turns errno values and std::error_code into short phrases that Qt can translate, all under the
 * "SystemErrorText" context. Related codes share one phrase, for example EACCES and EPERM both
 * read as permission denied. Any other code reads as "system error" followed by its number.
 */
#include "platform/log/system_error_text.hpp"

#include <QCoreApplication>

#include <cerrno>

namespace tarnovel::SystemErrorText {

QString reason(int errnoValue) {
    switch (errnoValue) {
        case EACCES:
        case EPERM: return QCoreApplication::translate("SystemErrorText", "permission denied");
        case ENOSPC:
        // EDQUOT, a full quota, is reported the same as a full disk.
        case EDQUOT: return QCoreApplication::translate("SystemErrorText", "the disk is full");
        case EROFS: return QCoreApplication::translate("SystemErrorText", "the disk is read-only");
        case ENOENT:
        case ENOTDIR: return QCoreApplication::translate("SystemErrorText", "a folder on its path is missing or is a file");
        case EISDIR:
        case ENOTEMPTY: return QCoreApplication::translate("SystemErrorText", "a folder is in the way");
        case EEXIST: return QCoreApplication::translate("SystemErrorText", "something else is already in its place");
        case EIO: return QCoreApplication::translate("SystemErrorText", "the disk could not be read or written");
        case EMFILE:
        case ENFILE: return QCoreApplication::translate("SystemErrorText", "too many files are open");
        case ENAMETOOLONG: return QCoreApplication::translate("SystemErrorText", "the name is too long");
        default: break;
    }
    // An unlisted value, such as 71, gives "system error 71".
    return QCoreApplication::translate("SystemErrorText", "system error %1").arg(errnoValue);
}

QString reason(std::error_code error) {
    // Only causes from the C library carry errno values; any other is told by its number.
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        return reason(error.value());
    return QCoreApplication::translate("SystemErrorText", "system error %1").arg(error.value());
}

}  // namespace tarnovel::SystemErrorText
