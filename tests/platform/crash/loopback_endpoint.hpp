#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnovel::testing {

// A small HTTP endpoint on 127.0.0.1 for crash-report tests: it records every request and
// answers with the configured status, or holds the connection open without answering.
class LoopbackEndpoint final {
public:
    struct Request {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };

    explicit LoopbackEndpoint(int status = 200);
    ~LoopbackEndpoint();
    LoopbackEndpoint(const LoopbackEndpoint&) = delete;
    LoopbackEndpoint& operator=(const LoopbackEndpoint&) = delete;

    std::uint16_t port() const { return port_; }
    // http://<key>@127.0.0.1:<port>/<project>
    std::string dsn(const std::string& key = "public", const std::string& project = "42") const;

    void setStatus(int status);
    // While set, requests are read and recorded but never answered.
    void setHang(bool hang);

    std::vector<Request> requests() const;
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void serve();
    void handle(int connection);

    int listener_ = -1;
    int wakeRead_ = -1, wakeWrite_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<Request> requests_;
    int status_;
    bool hang_ = false;
    bool stop_ = false;
    std::thread thread_;
    std::vector<std::thread> connections_;
};

}  // namespace tarnovel::testing
