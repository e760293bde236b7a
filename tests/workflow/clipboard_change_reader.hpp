#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct xcb_connection_t;

namespace tarnovel::testing {

// Another X client that reads the clipboard at every change of its owner, as clipboard
// managers and some applications do: at each XFixes notice it asks the new owner for its
// TARGETS and then for its text, on a connection and a thread of its own, and notes how long
// each answer took.
class ClipboardChangeReader final {
public:
    struct Answer {
        std::uint32_t owner = 0;
        bool ofThisProcess = false;  // the owner is a client of the test's own process
        std::string target;
        bool answered = false;  // within `giveUp`
        std::chrono::milliseconds took{0};
    };
    static constexpr std::chrono::milliseconds giveUp{3000};

    ClipboardChangeReader();
    ~ClipboardChangeReader();
    ClipboardChangeReader(const ClipboardChangeReader&) = delete;
    ClipboardChangeReader& operator=(const ClipboardChangeReader&) = delete;

    bool ready() const { return ready_; }
    std::vector<Answer> answers() const;

private:
    void read();

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t window_ = 0;
    std::uint8_t xfixesEvent_ = 0;
    int stopPipe_[2] = {-1, -1};
    bool ready_ = false;
    mutable std::mutex mutex_;
    std::vector<Answer> answers_;
    std::thread thread_;
};

}  // namespace tarnovel::testing
