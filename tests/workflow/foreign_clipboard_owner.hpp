#pragma once

#include <QByteArray>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct xcb_connection_t;

namespace tarnovel::testing {

// Another X client that owns the CLIPBOARD selection: it has a connection and a window of
// its own and answers requests from a thread of its own, as a separate application would.
// It lists every type it is given; a type without data is listed but refused when asked for.
class ForeignClipboardOwner final {
public:
    struct Type {
        std::string name;                // the X target, e.g. "UTF8_STRING" or "text/html"
        std::optional<QByteArray> data;  // none: refused
    };

    explicit ForeignClipboardOwner(std::vector<Type> types);
    ~ForeignClipboardOwner();
    ForeignClipboardOwner(const ForeignClipboardOwner&) = delete;
    ForeignClipboardOwner& operator=(const ForeignClipboardOwner&) = delete;

    // Whether it became the owner.
    bool owns() const { return owns_; }

private:
    void answer();

    std::vector<Type> types_;
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t window_ = 0;
    int stopPipe_[2] = {-1, -1};
    bool owns_ = false;
    std::thread thread_;
};

}  // namespace tarnovel::testing
