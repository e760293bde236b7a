// The preferences file through the steps start-up takes: the load (set aside when unusable),
// every getter, the session marker's record of the previous run and its new marker, a write
// and a save.
#include "fuzz_folder.hpp"

#include "diagnostics/session_marker.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/log/system_log.hpp"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace SystemLog = tarnovel::SystemLog;
    using tarnovel::platform::UserDefaults;
    SystemLog::ScopedSink quiet([](std::string_view) {});
    const auto& folder = tarnovel::fuzz::FuzzFolder::shared();
    const auto file = folder.write("defaults.json", data, size);
    {
        UserDefaults store(file);
        UserDefaults::ScopedStandard standard(store);
        // Keys from the input itself, when it is an object, and the ones the program uses.
        std::vector<std::string> keys = {"selectedVariant", "appLanguage", "crashReportingEnabled",
                                         "crashReportingHeldUntilOnboarding", "didCompleteOnboarding",
                                         "feedback.installID"};
        namespace Keys = tarnovel::SessionMarker::Keys;
        for (const char* key : {Keys::dirty, Keys::startedAt, Keys::phase, Keys::corrections, Keys::footprintMB,
                                Keys::appVersion, Keys::reportingEnabled}) {
            keys.emplace_back(key);
        }
        if (size <= UserDefaults::maxFileBytes) {
            const auto parsed = nlohmann::json::parse(data, data + size, nullptr, false);
            if (parsed.is_object() && parsed.size() < 64) {
                for (const auto& item : parsed.items()) keys.push_back(item.key());
            }
        }
        for (const auto& key : keys) {
            (void)store.contains(key);
            (void)store.boolean(key);
            (void)store.integer(key);
            (void)store.number(key);
            (void)store.text(key);
            (void)store.textList(key);
            (void)store.date(key);
        }
        const auto previous = tarnovel::SessionMarker::beginSession(false);
        tarnovel::SessionMarker::reportIfUnclean(previous, false);
        tarnovel::SessionMarker::recordCorrection();
        tarnovel::SessionMarker::markCleanExit();
        store.setText("fuzz", std::string(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 32)));
        store.synchronize();
    }
    // The copies an unusable file leaves are the program's to keep, not the fuzzer's.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        if (entry.path().filename().string().starts_with("defaults.json.corrupt")) {
            std::error_code ignored;
            std::filesystem::remove(entry.path(), ignored);
        }
    }
    return 0;
}
