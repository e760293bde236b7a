#include "platform/archive/archive_error.hpp"

namespace tarnovel::platform {

ArchiveError::ArchiveError(Kind kind, const std::string& message)
    : std::runtime_error(message), kind_(kind) {}

}  // namespace tarnovel::platform
