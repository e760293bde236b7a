#include "platform/crash/loopback_endpoint.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tarnovel::testing {

LoopbackEndpoint::LoopbackEndpoint(int status) : status_(status) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    thread_ = std::thread([this] { serve(); });
}

LoopbackEndpoint::~LoopbackEndpoint() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    (void)!::write(wakeWrite_, "x", 1);
    thread_.join();
    for (auto& connection : connections_) connection.join();
    ::close(listener_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

std::string LoopbackEndpoint::dsn(const std::string& key, const std::string& project) const {
    return "http://" + key + "@127.0.0.1:" + std::to_string(port_) + "/" + project;
}

void LoopbackEndpoint::setStatus(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

void LoopbackEndpoint::setHang(bool hang) {
    std::lock_guard lock(mutex_);
    hang_ = hang;
}

std::vector<LoopbackEndpoint::Request> LoopbackEndpoint::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool LoopbackEndpoint::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void LoopbackEndpoint::serve() {
    while (true) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        connections_.emplace_back([this, connection] { handle(connection); });
    }
}

void LoopbackEndpoint::handle(int connection) {
    // Reads until the wake pipe fires; false then.
    const auto readSome = [&](std::string& into) {
        pollfd fds[2] = {{connection, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, 5000) <= 0 || fds[1].revents != 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0) return false;
        into.append(buffer, static_cast<size_t>(n));
        return true;
    };
    std::string data;
    size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (!readSome(data)) {
            ::close(connection);
            return;
        }
    }
    Request request;
    const std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    request.method = requestLine.substr(0, requestLine.find(' '));
    const size_t targetStart = requestLine.find(' ') + 1;
    request.target = requestLine.substr(targetStart, requestLine.rfind(' ') - targetStart);
    while (lineEnd != std::string::npos && lineEnd < head.size()) {
        const size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.headers[name] = value;
        }
        lineEnd = next;
    }
    const size_t length = request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < length && readSome(request.body)) {
    }
    bool hang;
    int status;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        hang = hang_;
        status = status_;
    }
    arrived_.notify_all();
    if (hang) {
        pollfd wake = {wakeRead_, POLLIN, 0};
        while (::poll(&wake, 1, 50) == 0) {
            std::lock_guard lock(mutex_);
            if (stop_ || !hang_) break;
        }
    } else {
        const std::string response = "HTTP/1.1 " + std::to_string(status) +
                                     " Status\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                     "Connection: close\r\n\r\n{}";
        (void)!::write(connection, response.data(), response.size());
    }
    ::close(connection);
}

}  // namespace tarnovel::testing
