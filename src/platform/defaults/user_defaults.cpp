#include "platform/defaults/user_defaults.hpp"

#include "platform/log/system_log.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <system_error>

namespace tarnovel::platform {
namespace {

// Dates have no JSON type of their own: they are kept as {"$date": seconds since the epoch}.
constexpr const char* kDateKey = "$date";

// Documents nested deeper than this are refused: copying or printing them recurses once per
// level, and no preference of ours is nested more than two levels.
constexpr int kMaxDepth = 64;

// Parses `text`, refusing documents nested deeper than kMaxDepth.
nlohmann::json parseBounded(const std::string& text, bool& tooDeep) {
    tooDeep = false;
    const nlohmann::json::parser_callback_t bound = [&tooDeep](int depth, nlohmann::json::parse_event_t event,
                                                              nlohmann::json&) {
        if (depth > kMaxDepth && (event == nlohmann::json::parse_event_t::object_start ||
                                  event == nlohmann::json::parse_event_t::array_start)) {
            tooDeep = true;
            return false;
        }
        return true;
    };
    return nlohmann::json::parse(text, bound, false);
}

// True when `value` can be written as JSON text (the library refuses invalid UTF-8).
bool isSavable(const nlohmann::json& value) {
    try {
        (void)value.dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

// Unforced writes are gathered for a moment, so a burst of them costs one save.
constexpr int kSaveDelayMs = 200;

std::mutex& standardMutex() {
    static std::mutex mutex;
    return mutex;
}

UserDefaults*& standardOverride() {
    static UserDefaults* store = nullptr;
    return store;
}

struct FdCloser {
    void operator()(const int* fd) const {
        if (fd && *fd >= 0) ::close(*fd);
        delete fd;
    }
};
using UniqueFd = std::unique_ptr<int, FdCloser>;

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

const char* describe(DefaultsError error) {
    switch (error) {
        case DefaultsError::unreadable: return "the defaults file cannot be read";
        case DefaultsError::malformed: return "the defaults file is not a JSON object";
        case DefaultsError::tooDeep: return "the defaults file is nested too deeply";
        case DefaultsError::cannotWrite: return "the defaults file cannot be written";
        case DefaultsError::invalidText: return "the text is not valid UTF-8";
    }
    return "unknown defaults error";
}

UserDefaults::UserDefaults(std::filesystem::path file, QObject* parent)
    : QObject(parent), file_(std::move(file)), values_(nlohmann::json::object()) {
    load();
}

UserDefaults::~UserDefaults() {
    std::lock_guard lock(mutex_);
    if (dirty_) saveLocked();
}

std::filesystem::path UserDefaults::standardFile() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
        base = std::filesystem::path(home) / ".config";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return base / "Tarnovel" / "defaults.json";
}

UserDefaults& UserDefaults::standard() {
    std::lock_guard lock(standardMutex());
    if (UserDefaults* store = standardOverride()) return *store;
    static UserDefaults store(standardFile());
    return store;
}

UserDefaults::ScopedStandard::ScopedStandard(UserDefaults& store) {
    std::lock_guard lock(standardMutex());
    previous_ = std::exchange(standardOverride(), &store);
}

UserDefaults::ScopedStandard::~ScopedStandard() {
    std::lock_guard lock(standardMutex());
    standardOverride() = previous_;
}

void UserDefaults::load() {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return;
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        SystemLog::write("[Tarnovel] defaults not loaded: %s (%s)", describe(DefaultsError::unreadable),
                         file_.c_str());
        return;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    bool tooDeep = false;
    nlohmann::json parsed = parseBounded(buffer.str(), tooDeep);
    if (tooDeep || parsed.is_discarded() || !parsed.is_object()) {
        // Keep the unreadable file for the user instead of overwriting it at the next save.
        std::filesystem::path aside = file_;
        aside += ".corrupt";
        std::filesystem::rename(file_, aside, ec);
        SystemLog::write("[Tarnovel] defaults not loaded: %s; kept as %s",
                         describe(tooDeep ? DefaultsError::tooDeep : DefaultsError::malformed), aside.c_str());
        return;
    }
    values_ = std::move(parsed);
}

bool UserDefaults::contains(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return values_.contains(key);
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> UserDefaults::number(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<std::string> UserDefaults::text(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::vector<std::string>> UserDefaults::textList(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& item : *it) {
        if (!item.is_string()) return std::nullopt;
        list.push_back(item.get<std::string>());
    }
    return list;
}

std::optional<UserDefaults::Clock::time_point> UserDefaults::date(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_object() || it->size() != 1) return std::nullopt;
    auto seconds = it->find(kDateKey);
    if (seconds == it->end() || !seconds->is_number()) return std::nullopt;
    // The clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
    const double limit = std::chrono::duration<double>(Clock::duration::max()).count();
    const double value = seconds->get<double>();
    if (!(std::fabs(value) < limit)) return std::nullopt;
    const std::chrono::duration<double> since(value);
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since));
}

void UserDefaults::setBoolean(std::string_view key, bool value) { store(key, value); }
void UserDefaults::setInteger(std::string_view key, std::int64_t value) { store(key, value); }

void UserDefaults::setNumber(std::string_view key, double value) {
    if (!std::isfinite(value)) {
        remove(key);
        return;
    }
    store(key, value);
}

void UserDefaults::setText(std::string_view key, std::string_view value) { storeText(key, std::string(value)); }

void UserDefaults::setTextList(std::string_view key, const std::vector<std::string>& value) {
    storeText(key, nlohmann::json(value));
}

void UserDefaults::storeText(std::string_view key, nlohmann::json value) {
    if (!isSavable(nlohmann::json(std::string(key))) || !isSavable(value)) {
        SystemLog::write("[Tarnovel] defaults value not stored: %s", describe(DefaultsError::invalidText));
        return;
    }
    store(key, std::move(value));
}

void UserDefaults::setDate(std::string_view key, Clock::time_point value) {
    const std::chrono::duration<double> since = value.time_since_epoch();
    store(key, nlohmann::json{{kDateKey, since.count()}});
}

void UserDefaults::remove(std::string_view key) {
    {
        std::lock_guard lock(mutex_);
        auto it = values_.find(key);
        if (it == values_.end()) return;
        values_.erase(it);
        dirty_ = true;
    }
    afterWrite(std::string(key));
}

void UserDefaults::store(std::string_view key, nlohmann::json value) {
    {
        std::lock_guard lock(mutex_);
        values_[std::string(key)] = std::move(value);
        dirty_ = true;
    }
    afterWrite(std::string(key));
}

void UserDefaults::afterWrite(std::string key) {
    // Runs at once on the store's thread, or is posted there from any other thread.
    QMetaObject::invokeMethod(this, [this, key = std::move(key)] {
        emit changed(QString::fromStdString(key));
        if (saveScheduled_ || QCoreApplication::instance() == nullptr) return;
        saveScheduled_ = true;
        QTimer::singleShot(kSaveDelayMs, this, [this] {
            saveScheduled_ = false;
            synchronize();
        });
    });
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    return saveLocked();
}

bool UserDefaults::saveLocked() {
    const auto fail = [](const char* what) {
        SystemLog::write("[Tarnovel] defaults not saved: %s (%s: %s)", describe(DefaultsError::cannotWrite),
                         what, std::strerror(errno));
        return false;
    };
    const std::filesystem::path folder = file_.parent_path();
    std::error_code ec;
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            errno = ec.value();
            return fail(folder.c_str());
        }
    }
    const std::string data = values_.dump(2) + "\n";
    std::string pattern = (folder / ".defaults-XXXXXX").string();
    UniqueFd fd(new int(::mkstemp(pattern.data())));
    if (*fd < 0) return fail("temporary file");
    if (!writeAll(*fd, data) || ::fsync(*fd) != 0) {
        const int saved = errno;
        ::unlink(pattern.c_str());
        errno = saved;
        return fail("write");
    }
    fd.reset();
    if (::rename(pattern.c_str(), file_.c_str()) != 0) {
        const int saved = errno;
        ::unlink(pattern.c_str());
        errno = saved;
        return fail("rename");
    }
    syncFolder(folder.empty() ? std::filesystem::path(".") : folder);
    dirty_ = false;
    return true;
}

}  // namespace tarnovel::platform
