/*
 * Builds ModelError values through one factory per kind; each fills only its own payload and
 * leaves the other fields zero or empty. Values are rendered for logs and compared by kind, so
 * fields a kind does not use never affect the outcome.
 */
#include "models/model_error.hpp"

namespace tarnovel {

ModelError ModelError::insufficientDiskSpace(std::int64_t needed, std::int64_t available) {
    return {Kind::insufficientDiskSpace, needed, available, {}};
}
ModelError ModelError::network(std::string message) {
    return {Kind::network, 0, 0, std::move(message)};
}
ModelError ModelError::cannotWrite(std::string message) {
    return {Kind::cannotWrite, 0, 0, std::move(message)};
}
ModelError ModelError::hashMismatch() {
    return {Kind::hashMismatch, 0, 0, {}};
}
ModelError ModelError::notConfigured() {
    return {Kind::notConfigured, 0, 0, {}};
}

std::string ModelError::description() const {
    switch (kind) {
        case Kind::insufficientDiskSpace:
            // insufficientDiskSpace(100, 40) renders as "insufficientDiskSpace(needed: 100,
            // available: 40)".
            return "insufficientDiskSpace(needed: " + std::to_string(needed) +
                   ", available: " + std::to_string(available) + ")";
        case Kind::network: return "network(" + message + ")";
        case Kind::cannotWrite: return "cannotWrite(" + message + ")";
        case Kind::hashMismatch: return "hashMismatch";
        case Kind::notConfigured: return "notConfigured";
    }
    // Reached only for a kind value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

bool operator==(const ModelError& a, const ModelError& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case ModelError::Kind::insufficientDiskSpace: return a.needed == b.needed && a.available == b.available;
        case ModelError::Kind::network:
        case ModelError::Kind::cannotWrite: return a.message == b.message;
        // hashMismatch and notConfigured carry nothing, so equal kinds suffice. Two cannotWrite
        // errors with different messages differ, while two hashMismatch values always match.
        default: return true;
    }
}

}  // namespace tarnovel
