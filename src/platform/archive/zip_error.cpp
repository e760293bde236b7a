/*
 * Maps each ZipError to a short text for log lines.
 */
#include "platform/archive/zip_error.hpp"

namespace tarnovel::platform {

std::string_view describe(ZipError error) {
    switch (error) {
    case ZipError::notZip: return "not a ZIP package";
    case ZipError::truncated: return "ZIP package cut short";
    case ZipError::corrupt: return "corrupt ZIP package";
    case ZipError::unsupported: return "ZIP package uses an unsupported feature";
    case ZipError::tooLarge: return "ZIP package too large";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "unknown ZIP error";
}

}  // namespace tarnovel::platform
