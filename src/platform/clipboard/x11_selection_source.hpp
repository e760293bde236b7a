#pragma once

#include "platform/clipboard/selection_source.hpp"

#include <memory>

namespace tarnovel::platform {

// SelectionSource over an X connection of its own (with a hidden window that receives the
// conversions), so that a read never waits on Qt's clipboard, which blocks up to 5 seconds
// for an owner that does not answer. Large data (INCR transfers) is read to the end within
// the same deadline.
class X11SelectionSource final : public SelectionSource {
public:
    // The process's source, opened on first use; null without an X server.
    static X11SelectionSource* shared();
    static std::unique_ptr<X11SelectionSource> open();

    ~X11SelectionSource() override;
    X11SelectionSource(const X11SelectionSource&) = delete;
    X11SelectionSource& operator=(const X11SelectionSource&) = delete;

    unsigned long owner(Selection selection) override;
    bool isOurs(unsigned long window) override;
    bool sameClient(unsigned long a, unsigned long b) override;
    std::optional<pid_t> processOf(unsigned long window) override;
    std::optional<std::vector<std::string>> types(Selection selection, Clock::time_point deadline) override;
    std::optional<QByteArray> data(Selection selection, const std::string& type, Clock::time_point deadline) override;
    std::optional<QString> text(Selection selection, Clock::time_point deadline) override;
    bool lastReadAnswered() const override;

private:
    struct State;
    explicit X11SelectionSource(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tarnovel::platform
