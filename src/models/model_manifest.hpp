#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnovel {

// "manifest.json" in an installed model folder, written once per install.
struct ModelManifest {
    using Time = std::chrono::sys_seconds;

    std::string version;
    std::string sha256;     // the archive's digest as computed
    std::int64_t bytes = 0; // size of "model.safetensors" as unpacked
    Time installedAt{};

    // Pretty-printed JSON with sorted keys ("bytes", "installedAt", "sha256", "version"), the
    // date in UTC without fractional seconds ("2026-12-16T04:51:08Z").
    std::string encode() const;
    // All four keys are required, other keys are ignored; none for anything else.
    static std::optional<ModelManifest> decode(std::string_view json);

    friend bool operator==(const ModelManifest&, const ModelManifest&) = default;
};

}  // namespace tarnovel
