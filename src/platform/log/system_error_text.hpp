#pragma once

#include <QString>

#include <system_error>

// The reason a file operation failed, as a short phrase in the interface language, for
// sentences such as "Ťarnovel could not be added to the startup applications: %1". The C
// library's own messages are English whatever the interface shows; they belong in the log.
namespace tarnovel::SystemErrorText {

// "permission denied", "the disk is full", …; "system error N" for a cause without a phrase.
QString reason(std::error_code error);
// As above for an errno value.
QString reason(int errnoValue);

}  // namespace tarnovel::SystemErrorText
