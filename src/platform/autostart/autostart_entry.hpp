#pragma once

#include "platform/autostart/login_item.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tarnovel::platform {

// The application's entry in the desktop's startup applications: a desktop entry file in the
// user's autostart folder ($XDG_CONFIG_HOME/autostart, or ~/.config/autostart).
//
// The entry is enabled while the file exists and says neither "Hidden=true" nor
// "X-GNOME-Autostart-enabled=false" and its Exec line starts this executable (the same file,
// through a link or found on PATH); the file is read at every status call, so a change made
// by the user or the desktop's settings is seen at once. Registering writes the file
// atomically with an absolute, quoted Exec line; unregistering removes it.
class AutostartEntry final : public LoginItem {
public:
    // The entry `file` starting `executable` (an absolute path).
    AutostartEntry(std::filesystem::path file, std::filesystem::path executable);

    // "tarnovel.desktop" in the user's autostart folder, starting the running executable.
    static AutostartEntry forApplication();
    static std::filesystem::path userAutostartFolder();

    const std::filesystem::path& file() const { return file_; }

    LoginItemStatus status() const override;
    std::optional<std::string> registerItem() override;
    std::optional<std::string> unregisterItem() override;

    // The file's whole text for `executable`.
    static std::string entryText(const std::filesystem::path& executable);

private:
    std::filesystem::path file_;
    std::filesystem::path executable_;
};

}  // namespace tarnovel::platform
