#include "platform/defaults/user_defaults.hpp"

#include "platform/files/bounded_file.hpp"
#include "platform/log/system_log.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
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

// The temporary file of a save: mkstemp's six characters after this prefix.
constexpr std::string_view kTemporaryPrefix = ".defaults-";
constexpr std::size_t kTemporaryNameLength = kTemporaryPrefix.size() + 6;
// A save takes milliseconds; a temporary file this old that no save holds is left over from a
// save that was killed.
constexpr auto kStaleTemporaryAge = std::chrono::seconds(10);

bool isTemporaryName(const std::string& name) {
    return name.size() == kTemporaryNameLength && name.starts_with(kTemporaryPrefix) &&
           std::all_of(name.begin() + kTemporaryPrefix.size(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// "20261217T013940Z": copies set aside sort by name in the order they were made.
std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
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
        case DefaultsError::tooLarge: return "the defaults file is too large";
        case DefaultsError::notRegular: return "the defaults file is not a regular file";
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
    removeStaleTemporaryFiles();
    // Following a link (a managed dotfile may be one), but never waiting on a FIFO or reading
    // a device or a file of any size.
    auto bytes = BoundedFile::read(file_, maxFileBytes, BoundedFile::Links::follow);
    if (auto* error = std::get_if<BoundedFile::ReadError>(&bytes)) {
        switch (*error) {
            case BoundedFile::ReadError::absent: return;
            case BoundedFile::ReadError::tooLarge: setAside(DefaultsError::tooLarge); return;
            case BoundedFile::ReadError::link:
            case BoundedFile::ReadError::notRegular: setAside(DefaultsError::notRegular); return;
            case BoundedFile::ReadError::unreadable: setAside(DefaultsError::unreadable); return;
        }
    }
    bool tooDeep = false;
    nlohmann::json parsed = parseBounded(std::get<std::string>(bytes), tooDeep);
    if (tooDeep || parsed.is_discarded() || !parsed.is_object()) {
        setAside(tooDeep ? DefaultsError::tooDeep : DefaultsError::malformed);
        return;
    }
    values_ = std::move(parsed);
}

void UserDefaults::setAside(DefaultsError reason) {
    // Kept for the user instead of being overwritten at the next save; earlier copies are kept
    // too, up to the newest few. Names sort in the order the copies were made: the time, then
    // a number above every copy of the same second still there.
    lostStoredValues_ = true;
    const std::filesystem::path folder = file_.parent_path().empty() ? "." : file_.parent_path();
    const std::string stem = file_.filename().string() + ".corrupt";
    const auto listCopies = [&] {
        std::vector<std::filesystem::path> copies;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            if (!entry.path().filename().string().starts_with(stem)) continue;
            if (entry.symlink_status(ec).type() == std::filesystem::file_type::directory) continue;
            copies.push_back(entry.path());
        }
        std::sort(copies.begin(), copies.end());
        return copies;
    };
    const std::string stamped = stem + "-" + utcStamp() + "-";
    // Numbers run from 01 to 99: only names ending in two digits count, so every number
    // stays two digits wide and the names keep sorting in order.
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    int number = 1;
    for (const auto& copy : listCopies()) {
        const std::string name = copy.filename().string();
        if (name.size() != stamped.size() + 2 || !name.starts_with(stamped)) continue;
        const char tens = name[stamped.size()];
        const char ones = name[stamped.size() + 1];
        if (isDigit(tens) && isDigit(ones)) number = std::max(number, (tens - '0') * 10 + (ones - '0') + 1);
    }
    std::filesystem::path aside;
    int failure = EEXIST;  // what is logged when every number of this second is taken
    for (; number <= 99 && aside.empty(); ++number) {
        const std::string suffix{static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10)};
        const std::filesystem::path candidate = folder / (stamped + suffix);
        if (::renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            aside = candidate;
        } else if (errno != EEXIST) {
            failure = errno;
            break;
        }
    }
    if (aside.empty()) {
        SystemLog::write("[Tarnovel] defaults not loaded: %s; it could not be set aside (%s)", describe(reason),
                         std::strerror(failure));
        return;
    }
    SystemLog::write("[Tarnovel] defaults not loaded: %s; kept as %s", describe(reason), aside.c_str());

    const auto copies = listCopies();
    std::error_code ec;
    for (std::size_t i = 0; i + maxCorruptCopies < copies.size(); ++i) std::filesystem::remove(copies[i], ec);
}

void UserDefaults::removeStaleTemporaryFiles() const {
    const std::filesystem::path folder = file_.parent_path().empty() ? "." : file_.parent_path();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!isTemporaryName(name) || entry.symlink_status(ec).type() != std::filesystem::file_type::regular) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        // A save holds its temporary file locked from creation to rename: one we can lock,
        // and that is not brand new, belongs to no running save.
        struct stat status {};
        const bool old = ::fstat(fd, &status) == 0 &&
                         std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(status.st_mtime) >
                             kStaleTemporaryAge;
        if (old && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlink(entry.path().c_str());
            SystemLog::write("[Tarnovel] removed %s, left by a save that did not finish", name.c_str());
        }
        ::close(fd);
    }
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
    std::string pattern = (folder / (std::string(kTemporaryPrefix) + "XXXXXX")).string();
    UniqueFd fd(new int(::mkostemp(pattern.data(), O_CLOEXEC)));
    if (*fd < 0) return fail("temporary file");
    // Held until the file is renamed or removed: a store opening the folder meanwhile
    // leaves it alone.
    ::flock(*fd, LOCK_EX);
    if (!writeAll(*fd, data) || ::fsync(*fd) != 0) {
        const int saved = errno;
        ::unlink(pattern.c_str());
        errno = saved;
        return fail("write");
    }
    if (::rename(pattern.c_str(), file_.c_str()) != 0) {
        const int saved = errno;
        ::unlink(pattern.c_str());
        errno = saved;
        return fail("rename");
    }
    fd.reset();
    syncFolder(folder.empty() ? std::filesystem::path(".") : folder);
    dirty_ = false;
    return true;
}

}  // namespace tarnovel::platform
