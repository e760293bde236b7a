/*
 * Builds SQLite files for the engine tests, together with a uniquely named temporary directory
 * that is deleted with all its contents on destruction. Each writer opens or creates the file and
 * creates its tables and indexes, in the same batch that opens a transaction. It then inserts
 * every row through one reused prepared statement and commits once at the end. Connections and
 * statements sit in unique_ptrs whose deleters close or finalize them on every exit path. Any
 * SQLite failure is thrown as std::runtime_error carrying SQLite's message.
 */
#include "sqlite_fixture.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <stdexcept>

namespace tarnovel::fixture {
namespace {

// sqlite3_close_v2 defers the real close until outstanding statements are finalized, so Db and
// Statement may be destroyed in either order.
struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Db = std::unique_ptr<sqlite3, Closer>;
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

Db openWritable(const std::filesystem::path& database) {
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(database.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Wrapped before the check because SQLite usually hands back a handle even when opening fails,
    // and that handle must still be closed.
    Db db(handle);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot create " + database.string());
    return db;
}

void run(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The message is copied before sqlite3_free releases SQLite's buffer; error may be null
        // when SQLite supplies no text.
        const std::string message = error != nullptr ? error : "unknown";
        sqlite3_free(error);
        throw std::runtime_error("fixture SQL failed: " + message);
    }
}

Statement prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    // A length of -1 reads up to the terminating NUL, and with no tail pointer only the first
    // statement is compiled.
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string("fixture prepare failed: ") + sqlite3_errmsg(db));
    }
    return Statement(raw);
}

void bindText(sqlite3_stmt* statement, int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes immediately, so the string may change before
    // the step; the explicit size also keeps embedded NULs.
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void stepDone(sqlite3* db, sqlite3_stmt* statement) {
    // An INSERT finishes in a single step, so any result other than SQLITE_DONE means the row was
    // not stored.
    if (sqlite3_step(statement) != SQLITE_DONE) {
        throw std::runtime_error(std::string("fixture insert failed: ") + sqlite3_errmsg(db));
    }
    // Resetting and clearing lets the next row reuse the statement, and any parameter it leaves
    // unbound becomes NULL instead of keeping the previous row's value.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

}  // namespace

TempDir::TempDir() {
    std::random_device device;
    const auto base = std::filesystem::temp_directory_path();
    // Each name combines the process id with a random number; create_directory returns false when
    // the name exists, so a collision just tries another, up to 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("tarnovel-test-" + std::to_string(getpid()) + "-" + std::to_string(device()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

// Opens or creates the file, so extra tables or rows can be added to a file a writer made;
// sqlite3_exec runs every statement in the string.
void execute(const std::filesystem::path& database, const std::string& sql) {
    Db db = openWritable(database);
    run(db.get(), sql);
}

void writeDictionary(const std::filesystem::path& database, const std::vector<Entry>& entries) {
    Db db = openWritable(database);
    // The trailing BEGIN opens the transaction that all the inserts join, and the final COMMIT
    // writes them together.
    run(db.get(),
        "CREATE TABLE entries(stripped_form TEXT, diacritic_form TEXT, frequency INTEGER);"
        "CREATE INDEX entries_stripped ON entries(stripped_form); BEGIN;");
    Statement insert = prepare(db.get(), "INSERT INTO entries VALUES (?, ?, ?)");
    for (const Entry& entry : entries) {
        bindText(insert.get(), 1, entry.stripped);
        bindText(insert.get(), 2, entry.form);
        sqlite3_bind_int64(insert.get(), 3, entry.frequency);
        stepDone(db.get(), insert.get());
    }
    run(db.get(), "COMMIT;");
}

void writeRepairs(const std::filesystem::path& database,
                  const std::vector<std::pair<std::string, std::string>>& repairs) {
    Db db = openWritable(database);
    // Neither column is NOT NULL, so tests can add rows with a NULL key or target through execute.
    run(db.get(), "CREATE TABLE repairs(key TEXT, target TEXT); BEGIN;");
    Statement insert = prepare(db.get(), "INSERT INTO repairs VALUES (?, ?)");
    for (const auto& [key, target] : repairs) {
        bindText(insert.get(), 1, key);
        bindText(insert.get(), 2, target);
        stepDone(db.get(), insert.get());
    }
    run(db.get(), "COMMIT;");
}

void writeContextModel(const std::filesystem::path& database, const std::vector<MetaRow>& meta,
                       const std::vector<WeightRow>& weights) {
    Db db = openWritable(database);
    run(db.get(),
        "CREATE TABLE meta(stem TEXT, form TEXT, logprior REAL, log_default REAL, threshold REAL, enabled INTEGER);"
        "CREATE TABLE weights(stem TEXT, form TEXT, feature TEXT, logp REAL);"
        "CREATE INDEX weights_stem ON weights(stem); BEGIN;");
    Statement insertMeta = prepare(db.get(), "INSERT INTO meta VALUES (?, ?, ?, ?, ?, ?)");
    for (const MetaRow& row : meta) {
        bindText(insertMeta.get(), 1, row.stem);
        bindText(insertMeta.get(), 2, row.form);
        sqlite3_bind_double(insertMeta.get(), 3, row.logprior);
        sqlite3_bind_double(insertMeta.get(), 4, row.logDefault);
        // With no threshold, parameter 5 stays unbound and the stored value is NULL, because the
        // previous row's bindings were cleared.
        if (row.threshold) sqlite3_bind_double(insertMeta.get(), 5, *row.threshold);
        sqlite3_bind_int(insertMeta.get(), 6, row.enabled);
        stepDone(db.get(), insertMeta.get());
    }
    // Weights are inserted after all meta rows, inside the same transaction.
    Statement insertWeight = prepare(db.get(), "INSERT INTO weights VALUES (?, ?, ?, ?)");
    for (const WeightRow& row : weights) {
        bindText(insertWeight.get(), 1, row.stem);
        bindText(insertWeight.get(), 2, row.form);
        bindText(insertWeight.get(), 3, row.feature);
        sqlite3_bind_double(insertWeight.get(), 4, row.logp);
        stepDone(db.get(), insertWeight.get());
    }
    run(db.get(), "COMMIT;");
}

}  // namespace tarnovel::fixture
