/*
 * Turns an error code into a fixed English phrase and builds UpdateError values. Their description
 * is that phrase, followed by ": " and the detail when one is given.
 */
#include "platform/update/update_error.hpp"

namespace tarnovel::platform {

const char* describe(UpdateErrorCode code) {
    switch (code) {
        case UpdateErrorCode::refused: return "the check was refused";
        case UpdateErrorCode::noUpdateFound: return "no newer version";
        case UpdateErrorCode::notConfigured: return "no update feed is configured";
        case UpdateErrorCode::refusedAddress: return "the feed address is not https";
        case UpdateErrorCode::network: return "the feed could not be fetched";
        case UpdateErrorCode::httpStatus: return "the feed server answered with an error";
        case UpdateErrorCode::malformedFeed: return "the feed is not a valid update feed";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "unknown update error";
}

// For example, of(httpStatus, "HTTP 404") gives "the feed server answered with an error: HTTP
// 404", and of(noUpdateFound) gives "no newer version".
UpdateError UpdateError::of(UpdateErrorCode code, std::string detail) {
    std::string text = describe(code);
    if (!detail.empty()) text += ": " + detail;
    return {code, std::move(text)};
}

}  // namespace tarnovel::platform
