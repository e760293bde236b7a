/*
 * Runs a throwaway HTTP server on a loopback IPv4 address for tests. The constructor binds a
 * kernel-chosen port and starts an accept thread, and each accepted connection gets its own thread
 * running handle. serve, redirect, cutAfter and stallAfter fill maps under mutex_, and handle
 * reads those maps under the same lock when a request head arrives. Each connection gets at most
 * one response before it is closed. The destructor sets stopping_, which the accept loop, the head
 * reader, the rate-limited sender and the stall loop all check, and then joins every thread.
 */
#include "platform/http/loopback_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace tarnovel::testing {
namespace {

// Loops because send may take fewer bytes than asked. MSG_NOSIGNAL turns a write to a peer that
// has hung up into an error return rather than a SIGPIPE that would end the test process. Returns
// false on an error or a zero-byte send, with the rest left unsent.
bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Header lines split on "\n" still end in "\r", and this strips it along with blanks at both ends.
// An all-blank string gives an empty one, so " \"v1\"\r" becomes "\"v1\"".
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(const std::string& host) : host_(host) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Only a literal dotted IPv4 address is accepted here; a host name fails.
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) throw std::runtime_error("not an IPv4 address: " + host);
    // Port 0 lets the kernel choose any free port, and getsockname below reads back the one it
    // chose.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on " + host);
    port_ = ntohs(address.sin_port);
    // Started last, once listener_ and port_ are set, because the thread uses listener_ at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// Order matters here. stopping_ is set before shutdown, so the accept4 that then fails sees it and
// returns instead of retrying. The acceptor is joined before connections_ is taken, so no thread
// can be added after the swap.
LoopbackHttpServer::~LoopbackHttpServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        // The swap happens under the lock, but the joins below run without it, because connection
        // threads still take mutex_ in handle.
        connections.swap(connections_);
    }
    for (auto& connection : connections) connection.join();
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://" + host_ + ":" + std::to_string(port_) + path;
}

void LoopbackHttpServer::serve(const std::string& path, Resource resource) {
    std::lock_guard lock(mutex_);
    resources_[path] = std::move(resource);
}

void LoopbackHttpServer::redirect(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex_);
    redirects_[from] = to;
}

// Replaces any earlier fault for the path, a stall included. handle decrements times once for each
// request to the path while it is above zero.
void LoopbackHttpServer::cutAfter(const std::string& path, std::uint64_t bytes, int times) {
    std::lock_guard lock(mutex_);
    faults_[path] = {bytes, times, false};
}

void LoopbackHttpServer::stallAfter(const std::string& path, std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    faults_[path] = {bytes, 1, true};
}

// Returns a copy taken under the lock, so callers can inspect it while connection threads keep
// appending.
std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHttpServer::acceptLoop() {
    while (!stopping_) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // accept4 fails once the destructor shuts the listener down; other failures are simply
        // retried.
        if (client < 0) {
            if (stopping_) return;
            continue;
        }
        std::lock_guard lock(mutex_);
        // The connection thread owns the client descriptor and closes it however handle returns.
        connections_.emplace_back([this, client] {
            handle(client);
            ::close(client);
        });
    }
}

void LoopbackHttpServer::handle(int client) {
    std::string head;
    char buffer[4096];
    // Reads only up to the blank line that ends the head; a request body is never read, and extra
    // bytes are ignored. The 200 ms poll lets a waiting thread notice stopping_.
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) {
            if (stopping_) return;
            continue;
        }
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        // If the client leaves before a full head, there is no response and no recorded request.
        if (n <= 0) return;
        head.append(buffer, static_cast<std::size_t>(n));
    }

    Request request;
    std::istringstream lines(head.substr(0, head.find("\r\n\r\n")));
    std::string line;
    std::getline(lines, line);
    std::istringstream first(line);
    std::string version;
    first >> request.method >> request.path >> version;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // Names are lowercased so Request::header must be asked in lower case; a repeated header
        // keeps its last value.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        request.headers[name] = trim(line.substr(colon + 1));
    }

    Resource resource;
    bool found = false;
    Fault fault;
    std::string location;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        // A redirect wins over a resource at the same path, because location is tested first
        // below.
        if (auto it = redirects_.find(request.path); it != redirects_.end()) location = it->second;
        if (auto it = resources_.find(request.path); it != resources_.end()) {
            resource = it->second;
            found = true;
        }
        // A fault is spent by any request to its path, even one answered with a redirect or an
        // error page.
        if (auto it = faults_.find(request.path); it != faults_.end() && it->second.times > 0) {
            fault = it->second;
            --it->second.times;
        }
    }

    std::string response;
    std::string_view body;
    if (!location.empty()) {
        response = "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n";
    } else if (!found || resource.status < 200 || resource.status > 299) {
        const int status = found ? resource.status : 404;
        static const std::string page = "<html>not here</html>";
        response = "HTTP/1.1 " + std::to_string(status) + " Error\r\nContent-Length: " +
                   std::to_string(page.size()) + "\r\n";
        body = page;
    } else {
        const std::string& whole = resource.body;
        std::uint64_t start = 0;
        const std::string range = request.header("range");
        const std::string ifRange = request.header("if-range");
        // A range is honoured when If-Range is absent or equals either validator; otherwise the
        // whole body goes out as a plain 200.
        const bool validatorMatches =
            ifRange.empty() || ifRange == resource.etag || ifRange == resource.lastModified;
        bool partial = false;
        if (resource.acceptRanges && range.starts_with("bytes=") && validatorMatches) {
            // stoull reads only the leading digits, so "bytes=100-" and "bytes=100-199" both start
            // at 100 and run to the end of the body.
            start = std::stoull(range.substr(6));
            partial = true;
        }
        if (partial && start >= whole.size()) {
            const std::string contentRange =
                !resource.contentRange.empty() ? resource.contentRange : "bytes */" + std::to_string(whole.size());
            response = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: " + contentRange +
                       "\r\nContent-Length: 0\r\n";
        } else {
            body = std::string_view(whole).substr(start);
            // For a 10-byte body and "bytes=4-", this gives "bytes 4-9/10" and a 6-byte body.
            const std::string contentRange =
                !resource.contentRange.empty()
                    ? resource.contentRange
                    : "bytes " + std::to_string(start) + "-" + std::to_string(whole.size() - 1) + "/" +
                          std::to_string(whole.size());
            response = partial ? "HTTP/1.1 206 Partial Content\r\nContent-Range: " + contentRange + "\r\n"
                               : "HTTP/1.1 " + std::to_string(resource.status) + " OK\r\n";
            // Without Content-Length, the client can find the end of the body only from the
            // connection closing.
            if (resource.sendLength) response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
            if (!resource.etag.empty()) response += "ETag: " + resource.etag + "\r\n";
            if (!resource.lastModified.empty()) response += "Last-Modified: " + resource.lastModified + "\r\n";
            if (resource.acceptRanges) response += "Accept-Ranges: bytes\r\n";
        }
    }
    response += "Connection: close\r\n\r\n";
    if (!sendAll(client, response.data(), response.size())) return;
    // HEAD gets the same headers, including the length of the body it would have got, but no body.
    if (request.method == "HEAD") return;

    std::size_t limit = body.size();
    // The cut counts bytes of this response's body, not offsets in the resource: cutAfter(path,
    // 100) on a 206 from offset 400 sends bytes 400 to 499.
    if (fault.times > 0) limit = static_cast<std::size_t>(std::min<std::uint64_t>(fault.bytes, body.size()));
    if (resource.bytesPerSecond == 0) {
        if (!sendAll(client, body.data(), limit)) return;
    } else {
        // In slices of a hundredth of a second's worth.
        const std::size_t slice = std::max<std::size_t>(1, resource.bytesPerSecond / 100);
        const auto begin = std::chrono::steady_clock::now();
        for (std::size_t sent = 0; sent < limit && !stopping_;) {
            const std::size_t n = std::min(slice, limit - sent);
            if (!sendAll(client, body.data() + sent, n)) return;
            sent += n;
            // Sleeps until a deadline measured from begin, so time spent sending does not add up:
            // after 1000 bytes at 50000 B/s it wakes 20 ms after begin.
            std::this_thread::sleep_until(begin + std::chrono::microseconds(sent * 1'000'000 / resource.bytesPerSecond));
        }
    }
    // Only an active stall holds the connection; incoming data is drained, and a recv of zero or
    // less means the client hung up.
    if (fault.times > 0 && fault.stall) {
        // Keep the connection open and silent until the client hangs up or the server stops.
        while (!stopping_) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                if (::recv(client, buffer, sizeof buffer, 0) <= 0) return;
            }
        }
        return;
    }
    // A cut closes the connection early: the client has exactly the bytes sent so far.
    ::shutdown(client, SHUT_WR);
}

}  // namespace tarnovel::testing
