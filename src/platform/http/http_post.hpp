#pragma once

#include "platform/http/transfer_error.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarnovel::platform {

// One POST of a small body. Blocking: callers run it on a worker thread.
struct PostRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // name, value
    std::string body;
    std::chrono::milliseconds timeout{20'000};  // the whole exchange
};

// The server answered; its body is not read.
struct PostResponse {
    int status = 0;
};

// Sends `request` over https (plain http only to a loopback address), follows no redirect
// (a 3xx comes back as the response), and never writes the request's headers or body to a
// log. A header with a line break or a NUL in its name or value is refused before anything
// is sent. `abort`, when given and set from another thread, ends the exchange early as
// TransferError::cancelledCode.
std::variant<PostResponse, TransferError> post(const PostRequest& request,
                                               const std::atomic<bool>* abort = nullptr);

}  // namespace tarnovel::platform
