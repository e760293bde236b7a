#pragma once

#include <optional>
#include <string>

namespace tarnovel::platform {

// Whether the application opens when the user logs in. On this desktop an entry is either
// there or not: `requiresApproval` exists for callers written against the general shape and
// is never reported by the autostart entry.
enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

// The application's registration to open at login. Register and unregister either succeed or
// give the description of their failure, in the interface language.
class LoginItem {
public:
    virtual ~LoginItem() = default;

    virtual LoginItemStatus status() const = 0;
    // None on success, else why it failed.
    virtual std::optional<std::string> registerItem() = 0;
    virtual std::optional<std::string> unregisterItem() = 0;
};

}  // namespace tarnovel::platform
