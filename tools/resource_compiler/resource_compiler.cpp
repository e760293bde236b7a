/*
 * Turns xz-compressed, tab-separated source files into SQLite databases. readSource decompresses a
 * whole file in memory and splits it into numbered lines of fields. Each compile function checks
 * those fields, sorts the rows into primary-key order and rejects duplicates, and only then opens
 * a DatabaseWriter. The writer builds the database in a ".tmp" file inside one transaction and
 * renames it over the output on commit. A CompileError thrown before commit unwinds through the
 * writer's destructor, which deletes the temporary file.
 */
#include "resource_compiler.hpp"

#include <lzma.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>
#include <tuple>

#include "engine/diacritic_mapper.hpp"
#include "engine/sqlite_handle.hpp"

namespace tarnovel::ResourceCompiler {
namespace {

// Reads the whole file as raw bytes. The second check catches a stream error during the copy, not
// just a failure to open.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CompileError("cannot read " + path.string());
    std::ostringstream data;
    data << in.rdbuf();
    if (in.bad()) throw CompileError("cannot read " + path.string());
    return std::move(data).str();
}

// Decodes a single xz stream held entirely in memory, with no memory limit. All input is supplied
// at once with LZMA_FINISH, and output is drained in 64 KiB chunks. LZMA_OK means more output is
// pending, and LZMA_STREAM_END means the stream is done. Any other result is an error, including
// the buffer error liblzma reports when the input ends early.
std::string decompressXz(const std::string& packed, const std::filesystem::path& path) {
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&stream, UINT64_MAX, 0) != LZMA_OK)
        throw CompileError("cannot start the xz decoder");
    // Calls lzma_end on every exit, including the throw inside the loop.
    std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&stream, lzma_end);
    std::string text;
    char buffer[1 << 16];
    stream.next_in = reinterpret_cast<const std::uint8_t*>(packed.data());
    stream.avail_in = packed.size();
    for (;;) {
        stream.next_out = reinterpret_cast<std::uint8_t*>(buffer);
        stream.avail_out = sizeof buffer;
        const lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
        // Keeps whatever this call produced before the return code is inspected, so the last
        // chunk, which arrives together with LZMA_STREAM_END, is not lost.
        text.append(buffer, sizeof buffer - stream.avail_out);
        if (ret == LZMA_STREAM_END) break;
        if (ret != LZMA_OK) throw CompileError(path.string() + " is not a complete xz file");
    }
    return text;
}

// Builds the error prefix from the file name only, for example "words.tsv.xz:12".
std::string where(const std::filesystem::path& source, std::size_t line) {
    return source.filename().string() + ":" + std::to_string(line);
}

// Requires exactly `count` fields, none of them empty. A doubled tab or a trailing tab creates an
// empty field and is rejected.
void expectFields(const std::filesystem::path& source, const SourceLine& line, std::size_t count) {
    if (line.fields.size() != count)
        throw CompileError(where(source, line.number) + ": expected " + std::to_string(count) +
                           " tab-separated fields, found " + std::to_string(line.fields.size()));
    for (const auto& field : line.fields)
        if (field.empty()) throw CompileError(where(source, line.number) + ": empty field");
}

// The whole text must parse. Leading spaces, a '+' sign, trailing characters and values outside
// int64 all fail; for example, "12x" stops early and is rejected.
std::int64_t parseInteger(const std::filesystem::path& source, const SourceLine& line,
                          const std::string& text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        throw CompileError(where(source, line.number) + ": not an integer: " + text);
    return value;
}

double parseReal(const std::filesystem::path& source, const SourceLine& line, const std::string& text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts "inf" and "nan", so isfinite rejects those. An overflowing value such as
    // "1e400" already fails through ec.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        throw CompileError(where(source, line.number) + ": not a finite number: " + text);
    return value;
}

// A database written into a temporary file next to the output and renamed over it only
// when complete, so a failed compile never leaves a half-written file behind.
class DatabaseWriter final {
public:
    // The temporary file sits next to the output, so the final rename stays on the same
    // filesystem.
    explicit DatabaseWriter(std::filesystem::path output)
        : output_(std::move(output)), temporary_(output_.string() + ".tmp") {
        std::error_code ec;
        // Errors are ignored here; a directory that cannot be created surfaces as the open failure
        // below.
        std::filesystem::create_directories(output_.parent_path().empty() ? "." : output_.parent_path(), ec);
        // Clears a leftover temporary file from an earlier failed run, so SQLite starts an empty
        // database instead of reopening old tables.
        std::filesystem::remove(temporary_, ec);
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(temporary_.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // The handle is stored before the check, so fail can append SQLite's own message and the
        // connection is still closed.
        db_.reset(raw);
        if (rc != SQLITE_OK) fail("cannot create " + temporary_.string());
        // Fixed settings and a single transaction: the file's bytes depend only on the rows.
        exec("PRAGMA page_size = 4096; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;");
        // Every insert until commit() belongs to this one transaction.
        exec("BEGIN");
    }
    // Without a successful commit, the connection is closed first and then the partial file is
    // deleted.
    ~DatabaseWriter() {
        if (!committed_) {
            db_.reset();
            std::error_code ec;
            std::filesystem::remove(temporary_, ec);
        }
    }
    DatabaseWriter(const DatabaseWriter&) = delete;
    DatabaseWriter& operator=(const DatabaseWriter&) = delete;

    void exec(const std::string& sql) {
        if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            fail("SQL failed (" + sql.substr(0, 40) + ")");
    }

    // Errors carry only the first 40 characters of the SQL.
    SqliteStatement prepare(const std::string& sql) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
            fail("cannot prepare (" + sql.substr(0, 40) + ")");
        return SqliteStatement(raw);
    }

    // Only SQLITE_DONE counts as success, which suits the INSERT statements used here. Reset and
    // clear-bindings prepare the statement for the next row, so no value carries over.
    void step(sqlite3_stmt* statement, const std::string& context) {
        if (sqlite3_step(statement) != SQLITE_DONE) fail(context);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }

    // Closing the connection before the rename means the renamed file is complete. committed_ is
    // set only after the rename succeeds, so a failed rename still lets the destructor delete the
    // temporary file.
    void commit() {
        exec("COMMIT");
        db_.reset();
        std::error_code ec;
        std::filesystem::rename(temporary_, output_, ec);
        if (ec) throw CompileError("cannot move " + temporary_.string() + " to " + output_.string() +
                                   ": " + ec.message());
        committed_ = true;
    }

private:
    // Appends sqlite3_errmsg whenever a connection exists.
    [[noreturn]] void fail(const std::string& what) {
        std::string message = what;
        if (db_) message += ": " + std::string(sqlite3_errmsg(db_.get()));
        throw CompileError(message);
    }

    std::filesystem::path output_;
    std::filesystem::path temporary_;
    SqliteConnection db_;
    bool committed_ = false;
};

// Passes an explicit byte length. SQLITE_TRANSIENT makes SQLite copy the bytes, so the string need
// not outlive the bind.
void bindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

// Line numbers count every line of the decompressed text, including skipped blank and "#" lines,
// so errors point at the real line. A last line without '\n' is still read.
std::vector<SourceLine> readSource(const std::filesystem::path& source) {
    const std::string text = decompressXz(readFile(source), source);
    std::vector<SourceLine> lines;
    std::size_t start = 0;
    std::size_t number = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ++number;
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // Empty lines and lines starting with '#' are skipped.
        if (line.empty() || line.front() == '#') continue;
        SourceLine parsed{number, {}};
        std::size_t from = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', from);
            // Every tab starts a new field, so a line with n tabs gives n+1 fields, and a line
            // without a tab gives one.
            parsed.fields.emplace_back(line.substr(from, tab == std::string_view::npos ? line.npos : tab - from));
            if (tab == std::string_view::npos) break;
            from = tab + 1;
        }
        lines.push_back(std::move(parsed));
    }
    return lines;
}

// Reads `form<TAB>frequency` rows. Each form's stripped key comes from DiacriticMapper::strip, and
// frequency must be at least 1.
void compileDictionary(const std::filesystem::path& source, const std::filesystem::path& output) {
    struct Entry {
        std::string stripped;
        std::string form;
        std::int64_t frequency;
    };
    std::vector<Entry> entries;
    for (const auto& line : readSource(source)) {
        expectFields(source, line, 2);
        const std::int64_t frequency = parseInteger(source, line, line.fields[1]);
        if (frequency < 1)
            throw CompileError(where(source, line.number) + ": frequency below 1: " + line.fields[1]);
        entries.push_back({DiacriticMapper::strip(line.fields[0]), line.fields[0], frequency});
    }
    // Rows go in in key order, which keeps the b-tree pages full and the file reproducible.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.stripped, a.form) < std::tie(b.stripped, b.form);
    });
    // After sorting, a form repeated in the source shows up as equal neighbours, which this check
    // rejects.
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (entries[i].form == entries[i - 1].form)
            throw CompileError(source.filename().string() + ": form listed twice: " + entries[i].form);

    // Most forms have no diacritics, so their spelling is their stripped form: the table
    // `forms` stores an empty spelling for them, and the view `entries` the engine queries
    // spells them out again. This keeps the ijekavian dictionary about a fifth smaller.
    DatabaseWriter db(output);
    db.exec(
        "CREATE TABLE forms (stripped_form TEXT NOT NULL, diacritic_form TEXT NOT NULL, "
        "frequency INTEGER NOT NULL, PRIMARY KEY (stripped_form, diacritic_form)) WITHOUT ROWID");
    db.exec(
        "CREATE VIEW entries AS SELECT stripped_form, "
        "CASE diacritic_form WHEN '' THEN stripped_form ELSE diacritic_form END AS diacritic_form, "
        "frequency FROM forms");
    auto insert = db.prepare("INSERT INTO forms VALUES (?, ?, ?)");
    // Stored in place of the spelling when a form equals its stripped key. The `entries` view
    // turns '' back into stripped_form.
    static const std::string kSameAsStripped;
    for (const auto& e : entries) {
        bindText(insert.get(), 1, e.stripped);
        bindText(insert.get(), 2, e.form == e.stripped ? kSameAsStripped : e.form);
        sqlite3_bind_int64(insert.get(), 3, e.frequency);
        db.step(insert.get(), "cannot insert " + e.form);
    }
    db.commit();
}

// Duplicate keys are rejected even when their targets differ.
void compileRepairs(const std::filesystem::path& source, const std::filesystem::path& output) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& line : readSource(source)) {
        expectFields(source, line, 2);
        pairs.emplace_back(line.fields[0], line.fields[1]);
    }
    // The pair comparison sorts by key first, so equal keys become neighbours and both the rows
    // and the packed value come out in key order.
    std::sort(pairs.begin(), pairs.end());
    for (std::size_t i = 1; i < pairs.size(); ++i)
        if (pairs[i].first == pairs[i - 1].first)
            throw CompileError(source.filename().string() + ": key listed twice: " + pairs[i].first);

    DatabaseWriter db(output);
    db.exec("CREATE TABLE repairs (key TEXT NOT NULL PRIMARY KEY, target TEXT NOT NULL) WITHOUT ROWID");
    auto insert = db.prepare("INSERT INTO repairs VALUES (?, ?)");
    std::string packed;
    for (const auto& [key, target] : pairs) {
        bindText(insert.get(), 1, key);
        bindText(insert.get(), 2, target);
        db.step(insert.get(), "cannot insert " + key);
        // Builds the packed form "key<TAB>target\n" in the same loop, so it holds exactly the
        // inserted rows in the same order.
        packed += key + '\t' + target + '\n';
    }
    // The same pairs in one value, ordered by key: the engine reads the whole table on the
    // first unknown word, and one value of a few megabytes reads many times faster than as
    // many rows as there are pairs.
    db.exec("CREATE TABLE repairs_packed (pairs BLOB NOT NULL)");
    auto insertPacked = db.prepare("INSERT INTO repairs_packed VALUES (?)");
    // SQLITE_STATIC is enough because `packed` outlives the step that reads it.
    sqlite3_bind_blob64(insertPacked.get(), 1, packed.data(), packed.size(), SQLITE_STATIC);
    db.step(insertPacked.get(), "cannot insert the packed pairs");
    db.commit();
}

// Reads the meta file before the weights, because the `forms` set filled from meta is both the
// duplicate check for meta and the lookup that rejects weights for an unknown (stem, form).
void compileContextModel(const std::filesystem::path& metaSource,
                         const std::filesystem::path& weightsSource,
                         const std::filesystem::path& output) {
    struct Meta {
        std::string stem, form;
        double logprior, logDefault, threshold;
        std::int64_t enabled;
    };
    struct Weight {
        std::string stem, feature, form;
        double logp;
    };
    std::vector<Meta> meta;
    std::set<std::pair<std::string, std::string>> forms;
    for (const auto& line : readSource(metaSource)) {
        expectFields(metaSource, line, 6);
        const auto& f = line.fields;
        Meta m{f[0], f[1], parseReal(metaSource, line, f[2]), parseReal(metaSource, line, f[3]),
               parseReal(metaSource, line, f[4]), parseInteger(metaSource, line, f[5])};
        if (m.enabled != 0 && m.enabled != 1)
            throw CompileError(where(metaSource, line.number) + ": enabled must be 0 or 1");
        if (!forms.emplace(m.stem, m.form).second)
            throw CompileError(where(metaSource, line.number) + ": form listed twice: " + m.stem + " " + m.form);
        meta.push_back(std::move(m));
    }
    std::vector<Weight> weights;
    for (const auto& line : readSource(weightsSource)) {
        expectFields(weightsSource, line, 4);
        const auto& f = line.fields;
        if (!forms.count({f[0], f[1]}))
            throw CompileError(where(weightsSource, line.number) + ": weight for an unknown form: " +
                               f[0] + " " + f[1]);
        // The source order is stem, form, feature, logp. The struct stores feature before form, so
        // the sort and the weights primary key both use (stem, feature, form).
        weights.push_back({f[0], f[2], f[1], parseReal(weightsSource, line, f[3])});
    }
    std::sort(meta.begin(), meta.end(), [](const Meta& a, const Meta& b) {
        return std::tie(a.stem, a.form) < std::tie(b.stem, b.form);
    });
    std::sort(weights.begin(), weights.end(), [](const Weight& a, const Weight& b) {
        return std::tie(a.stem, a.feature, a.form) < std::tie(b.stem, b.feature, b.form);
    });
    // Meta duplicates were already caught by the set, but weights are checked here, on neighbours
    // after the sort.
    for (std::size_t i = 1; i < weights.size(); ++i)
        if (std::tie(weights[i].stem, weights[i].feature, weights[i].form) ==
            std::tie(weights[i - 1].stem, weights[i - 1].feature, weights[i - 1].form))
            throw CompileError(weightsSource.filename().string() + ": weight listed twice: " +
                               weights[i].stem + " " + weights[i].feature + " " + weights[i].form);

    DatabaseWriter db(output);
    db.exec(
        "CREATE TABLE meta (stem TEXT NOT NULL, form TEXT NOT NULL, logprior REAL NOT NULL, "
        "log_default REAL NOT NULL, threshold REAL NOT NULL, enabled INTEGER NOT NULL, "
        "PRIMARY KEY (stem, form)) WITHOUT ROWID");
    db.exec(
        "CREATE TABLE weights (stem TEXT NOT NULL, feature TEXT NOT NULL, form TEXT NOT NULL, "
        "logp REAL NOT NULL, PRIMARY KEY (stem, feature, form)) WITHOUT ROWID");
    auto insertMeta = db.prepare("INSERT INTO meta VALUES (?, ?, ?, ?, ?, ?)");
    for (const auto& m : meta) {
        bindText(insertMeta.get(), 1, m.stem);
        bindText(insertMeta.get(), 2, m.form);
        sqlite3_bind_double(insertMeta.get(), 3, m.logprior);
        sqlite3_bind_double(insertMeta.get(), 4, m.logDefault);
        sqlite3_bind_double(insertMeta.get(), 5, m.threshold);
        sqlite3_bind_int64(insertMeta.get(), 6, m.enabled);
        db.step(insertMeta.get(), "cannot insert " + m.stem);
    }
    // Rows are inserted in the sort order above, which matches the table's primary key.
    auto insertWeight = db.prepare("INSERT INTO weights (stem, feature, form, logp) VALUES (?, ?, ?, ?)");
    for (const auto& w : weights) {
        bindText(insertWeight.get(), 1, w.stem);
        bindText(insertWeight.get(), 2, w.feature);
        bindText(insertWeight.get(), 3, w.form);
        sqlite3_bind_double(insertWeight.get(), 4, w.logp);
        db.step(insertWeight.get(), "cannot insert a weight of " + w.stem);
    }
    db.commit();
}

}  // namespace tarnovel::ResourceCompiler
