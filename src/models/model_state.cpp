/*
 * Builds each ModelState case through its factory, the only path to the private constructor, and
 * renders any state as short text for logs and test messages.
 */
#include "models/model_state.hpp"

#include <algorithm>

namespace tarnovel {

ModelState ModelState::downloading(std::int64_t received, std::int64_t total) {
    // Clamps the total to at least 1: downloading(5, 0) stores total 1, so a ratio of received to
    // total never divides by zero.
    return ModelState(Downloading{received, std::max<std::int64_t>(total, 1)});
}
ModelState ModelState::ready(std::string version) {
    return ModelState(Ready{std::move(version)});
}
ModelState ModelState::failed(ModelError error) {
    return ModelState(Failed{std::move(error)});
}
ModelState ModelState::absent() {
    return ModelState(Absent{});
}
ModelState ModelState::verifying() {
    return ModelState(Verifying{});
}

std::string ModelState::description() const {
    switch (kind()) {
        case Kind::downloading:
            return "downloading(" + std::to_string(download().received) + ", " + std::to_string(download().total) + ")";
        case Kind::ready: return "ready(" + version() + ")";
        case Kind::failed: return "failed(" + error().description() + ")";
        case Kind::absent: return "absent";
        case Kind::verifying: return "verifying";
    }
    return "unknown";
}

}  // namespace tarnovel
