/*
 * Stores the failing stage and errno beside the message that what() returns.
 */
#include "platform/archive/archive_error.hpp"

namespace tarnovel::platform {

ArchiveError::ArchiveError(Kind kind, const std::string& message, int systemError)
    : std::runtime_error(message), kind_(kind), systemError_(systemError) {}

}  // namespace tarnovel::platform
