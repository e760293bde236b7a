#pragma once

#include "platform/crash/crash_client.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tarnovel::testing {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnovel-crash-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::unique_ptr<platform::CrashClient> startClient(platform::CrashOptions options) {
    auto started = platform::CrashClient::start(std::move(options));
    if (auto* error = std::get_if<platform::CrashError>(&started)) {
        ADD_FAILURE() << "client did not start: " << platform::describe(*error);
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<platform::CrashClient>>(started));
}

}  // namespace tarnovel::testing
