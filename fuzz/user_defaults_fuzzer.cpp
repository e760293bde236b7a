// The preferences file: read, every getter, a write and a save.
#include "fuzz_folder.hpp"

#include "platform/defaults/user_defaults.hpp"
#include "platform/log/system_log.hpp"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace SystemLog = tarnovel::SystemLog;
    SystemLog::ScopedSink quiet([](std::string_view) {});
    const auto file = tarnovel::fuzz::FuzzFolder::shared().write("defaults.json", data, size);
    {
        tarnovel::platform::UserDefaults store(file);
        // Keys from the input itself, when it is an object, and the ones the program uses.
        std::vector<std::string> keys = {"selectedVariant", "appLanguage", "crashReportingEnabled",
                                         "diagnostics.session.dirty", "feedback.installID"};
        const auto parsed = nlohmann::json::parse(data, data + size, nullptr, false);
        if (parsed.is_object() && parsed.size() < 64) {
            for (const auto& item : parsed.items()) keys.push_back(item.key());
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
        store.setText("fuzz", std::string(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 32)));
        store.synchronize();
    }
    std::error_code ignored;
    std::filesystem::remove(file.string() + ".corrupt", ignored);
    return 0;
}
