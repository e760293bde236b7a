#pragma once

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovel::platform {

// Why a load or a save of the store failed; written to the log by its description.
enum class DefaultsError { unreadable, malformed, tooDeep, tooLarge, notRegular, cannotWrite, invalidText };
const char* describe(DefaultsError error);

// The user's defaults: a small typed key-value store kept as one JSON file.
//
// Values keep their type across a restart of the store (a flag comes back as a flag, a list
// of texts as a list, a date as a date), and a value read as another type reads as absent:
// `integer` of a stored text is none, `boolean` of a stored 1 is none. The one widening is
// `number`, which also reads a stored integer.
//
// Writes change the store at once and are saved to disk shortly afterwards by the event loop
// of the store's thread, or at once by `synchronize`, or when the store is destroyed. Every
// write and removal is signalled by `changed`, always on the store's own thread (the main
// thread for the standard store), also when written from another thread.
//
// The file is replaced atomically, so a crash never leaves it half-written; the temporary
// file of a save that was killed midway is removed when the next store opens the folder. A
// file that cannot be used (not JSON, nested too deeply, larger than `maxFileBytes`, not a
// regular file) is set aside beside it rather than overwritten, as "defaults.json.corrupt-",
// the time in UTC and a number; the newest `maxCorruptCopies` such copies are kept.
class UserDefaults final : public QObject {
    Q_OBJECT

public:
    using Clock = std::chrono::system_clock;

    // Our own file is a few KiB; a larger one was not written by us.
    static constexpr std::size_t maxFileBytes = 1024 * 1024;
    static constexpr std::size_t maxCorruptCopies = 5;

    // A store backed by `file`; its folder is created when first saved.
    explicit UserDefaults(std::filesystem::path file, QObject* parent = nullptr);
    ~UserDefaults() override;
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The application's store: "defaults.json" in $XDG_CONFIG_HOME/Tarnovel (or
    // ~/.config/Tarnovel). Created on first use, on the thread that first uses it.
    static UserDefaults& standard();
    static std::filesystem::path standardFile();

    // Puts `store` in place of the standard store for its lifetime (for tests, and for tools
    // that keep their defaults elsewhere). Nests.
    class ScopedStandard final {
    public:
        explicit ScopedStandard(UserDefaults& store);
        ~ScopedStandard();
        ScopedStandard(const ScopedStandard&) = delete;
        ScopedStandard& operator=(const ScopedStandard&) = delete;

    private:
        UserDefaults* previous_;
    };

    const std::filesystem::path& file() const { return file_; }
    // True when a file was found at the store's place that could not be used and was set
    // aside: every value reads as absent, though the user may have set some of them.
    bool lostStoredValues() const { return lostStoredValues_; }

    bool contains(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    std::optional<std::string> text(std::string_view key) const;
    std::optional<std::vector<std::string>> textList(std::string_view key) const;
    // A stored date outside what the clock can hold reads as absent.
    std::optional<Clock::time_point> date(std::string_view key) const;

    void setBoolean(std::string_view key, bool value);
    void setInteger(std::string_view key, std::int64_t value);
    // A value that is not finite cannot be kept and is stored as absent.
    void setNumber(std::string_view key, double value);
    // Text that is not valid UTF-8 cannot be saved: it is refused (logged) and nothing is
    // written.
    void setText(std::string_view key, std::string_view value);
    void setTextList(std::string_view key, const std::vector<std::string>& value);
    void setDate(std::string_view key, Clock::time_point value);
    void remove(std::string_view key);

    // Writes the store to disk now. False when it could not be written (logged); the values
    // stay in memory and the next save tries again.
    bool synchronize();

signals:
    // A key was written or removed.
    void changed(const QString& key);

private:
    void store(std::string_view key, nlohmann::json value);
    void storeText(std::string_view key, nlohmann::json value);
    void afterWrite(std::string key);
    void load();
    void setAside(DefaultsError reason);
    void removeStaleTemporaryFiles() const;
    bool saveLocked();

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::json values_;  // an object: key -> value
    bool dirty_ = false;
    bool saveScheduled_ = false;
    bool lostStoredValues_ = false;
};

}  // namespace tarnovel::platform
