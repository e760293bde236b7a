#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small HTTP/1.1 file server on 127.0.0.1 for transfer tests. It honours "Range: bytes=N-"
// with "If-Range" against the ETag or Last-Modified of what it serves, and on request cuts a
// connection after some body bytes, stalls, answers with any status, serves without a length,
// redirects, or sends at a set rate. Every connection is closed after one response.
namespace tarnovel::testing {

class LoopbackHttpServer final {
public:
    struct Resource {
        std::string body;
        std::string etag = "\"v1\"";
        std::string lastModified = "Wed, 16 Dec 2026 04:00:00 GMT";
        int status = 200;          // any other status answers with a short error page
        bool sendLength = true;    // false: the body ends when the connection closes
        bool acceptRanges = true;  // false: Range is ignored and every answer is the whole body
        std::string contentRange = {};  // when set, sent in place of the true range of a 206 or 416
        std::uint64_t bytesPerSecond = 0;  // 0: as fast as the connection goes
    };
    struct Request {
        std::string method, path;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string header(const std::string& name) const {
            const auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
    };

    // Listens on `host`, an IPv4 loopback address.
    explicit LoopbackHttpServer(const std::string& host = "127.0.0.1");
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::string url(const std::string& path) const;
    int port() const { return port_; }

    void serve(const std::string& path, Resource resource);
    void redirect(const std::string& from, const std::string& to);
    // The next `times` responses for `path` close the connection after `bytes` body bytes.
    void cutAfter(const std::string& path, std::uint64_t bytes, int times = 1);
    // The next response for `path` sends `bytes` body bytes and then nothing, until the client
    // gives up or the server stops.
    void stallAfter(const std::string& path, std::uint64_t bytes);

    std::vector<Request> requests() const;

private:
    struct Fault {
        std::uint64_t bytes = 0;
        int times = 0;
        bool stall = false;
    };
    void acceptLoop();
    void handle(int client);

    int listener_ = -1;
    int port_ = 0;
    std::string host_;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::map<std::string, Resource> resources_;
    std::map<std::string, std::string> redirects_;
    std::map<std::string, Fault> faults_;
    std::vector<Request> requests_;
    std::vector<std::thread> connections_;
};

}  // namespace tarnovel::testing
