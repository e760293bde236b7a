#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tarnovel::platform {

enum class Selection { clipboard, primary };

// Reads the X selections that other clients own, never waiting past a deadline: an owner
// that does not answer in time counts as having nothing to give. Main thread only.
class SelectionSource {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~SelectionSource() = default;

    // The window that owns `selection` now; 0 when nobody does.
    virtual unsigned long owner(Selection selection) = 0;
    // Whether `window` belongs to this process (its clipboard, for one).
    virtual bool isOurs(unsigned long window) = 0;
    // Whether two windows were made by the same X client (the same connection).
    virtual bool sameClient(unsigned long a, unsigned long b) = 0;
    // The process of the client that made `window`, where the server can tell; an
    // application may own the clipboard through another connection than its windows'.
    virtual std::optional<pid_t> processOf(unsigned long window) = 0;

    // The types the owner offers; none when it did not answer by `deadline` or nobody owns it.
    virtual std::optional<std::vector<std::string>> types(Selection selection, Clock::time_point deadline) = 0;
    // The data for `type`; none when it is not offered or did not come by `deadline`.
    virtual std::optional<QByteArray> data(Selection selection, const std::string& type, Clock::time_point deadline) = 0;
    // The plain text (UTF-8 where offered); none as above.
    virtual std::optional<QString> text(Selection selection, Clock::time_point deadline) = 0;
    // Whether the owner answered the last read of types, data or text by its deadline (a
    // refusal is an answer): false tells a slow or stuck owner from one that has nothing.
    virtual bool lastReadAnswered() const = 0;
};

}  // namespace tarnovel::platform
