#pragma once

#include <string>

namespace tarnovel::platform {

// Why an update check ended without offering an update. `refused` is the answer of a
// delegate that turned the check down and `noUpdateFound` the normal end of a check that found
// nothing newer; the others are failures.
enum class UpdateErrorCode {
    refused,
    noUpdateFound,
    notConfigured,
    refusedAddress,
    network,
    httpStatus,
    malformedFeed,
};
const char* describe(UpdateErrorCode code);

struct UpdateError {
    UpdateErrorCode code = UpdateErrorCode::network;
    std::string description;  // for the log; never shown as the only explanation

    static UpdateError of(UpdateErrorCode code, std::string detail = {});
    friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

}  // namespace tarnovel::platform
