#pragma once

#include <optional>
#include <string>

namespace tarnovel::platform {

// How a transfer ended when it did not end well.
struct TransferError {
    static constexpr int cancelledCode = -999;     // cancelled by the program
    static constexpr int fileErrorCode = -1;       // the download file could not be written
    static constexpr int badResumeCode = -2;       // the server resumed at another offset
    static constexpr int refusedAddressCode = -3;  // not an https address (or http on loopback)
    static constexpr int tooLargeCode = -4;        // more bytes than the bound or the declared length
    static constexpr int diskFullCode = -5;        // the disk (or the quota) is full
    static constexpr int retryLaterCode = -6;      // a resumed request was answered "not now" (408, 429, 5xx, or a 416 showing no change)

    int code = 0;  // a libcurl code, or one of the codes above
    std::string description;
    std::optional<std::string> resumeData;  // present when the transfer can be resumed
};

}  // namespace tarnovel::platform
