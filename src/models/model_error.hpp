#pragma once

#include <cstdint>
#include <string>

namespace tarnovel {

// The model store's error. It is thrown by the installation steps and carried by
// ModelState::failed; user texts come from ModelStatusText, never from the message.
struct ModelError {
    enum class Kind { insufficientDiskSpace, network, cannotWrite, hashMismatch, notConfigured };

    Kind kind = Kind::cannotWrite;
    std::int64_t needed = 0;     // insufficientDiskSpace
    std::int64_t available = 0;  // insufficientDiskSpace
    std::string message;         // network, cannotWrite

    static ModelError insufficientDiskSpace(std::int64_t needed, std::int64_t available);
    static ModelError network(std::string message);
    static ModelError cannotWrite(std::string message);
    static ModelError hashMismatch();
    static ModelError notConfigured();

    // The case and its payload, for log lines.
    std::string description() const;

    // By case and payload; payloads of other cases do not count.
    friend bool operator==(const ModelError& a, const ModelError& b);
};

}  // namespace tarnovel
