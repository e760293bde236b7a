/*
 * Tests the resource compiler, which turns xz-packed tab-separated sources into SQLite files that
 * the engine reads. Each test works in its own temporary directory: it writes sources with
 * liblzma, compiles them, and checks the rows with a read-only SQLite query or by loading the
 * result into DictionaryCorrector, RepairTable or ContextModel. Further cases check that compiles
 * are byte-for-byte repeatable and that malformed or truncated sources throw CompileError with a
 * message naming the problem. They also check that a failed compile leaves no output or temporary
 * file behind while keeping an earlier file.
 */
#include "resource_compiler.hpp"

#include <gtest/gtest.h>
#include <lzma.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/context_model.hpp"
#include "engine/dictionary_corrector.hpp"
#include "engine/repair_table.hpp"

namespace tarnovel {
namespace {

namespace fs = std::filesystem;
using ResourceCompiler::CompileError;

class ResourceCompilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory name carries the process id and the test name, so tests and parallel runs
        // do not share files. Any leftover from an earlier run is removed first.
        dir_ = fs::temp_directory_path() /
               ("tarnovel-compiler-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path writeXz(const std::string& name, const std::string& text) {
        // The buffer is the text size plus 1024 bytes. If the packed data does not fit, the
        // encoder returns an error instead of LZMA_OK and the expectation fails.
        std::vector<std::uint8_t> packed(text.size() + 1024);
        std::size_t size = 0;
        EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                          reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                          packed.data(), &size, packed.size()),
                  LZMA_OK);
        const fs::path path = dir_ / name;
        // Writes only the size bytes that the encoder produced, not the whole buffer.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(packed.data()),
                                                     static_cast<std::streamsize>(size));
        return path;
    }

    static std::string bytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Runs sql read-only and returns each row as its values joined by |, with NULL for SQL nulls;
    // for example, the row zena, žena, 900 becomes zena|žena|900.
    static std::vector<std::string> column(const fs::path& db, const std::string& sql) {
        sqlite3* raw = nullptr;
        sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        std::vector<std::string> rows;
        sqlite3_exec(
            raw, sql.c_str(),
            [](void* out, int n, char** values, char**) {
                std::string row;
                for (int i = 0; i < n; ++i) row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
                static_cast<std::vector<std::string>*>(out)->push_back(row);
                return 0;
            },
            &rows, nullptr);
        sqlite3_close(raw);
        return rows;
    }

    fs::path dir_;
};

TEST_F(ResourceCompilerTest, DictionaryRowsAreKeyedByTheFormStrippedInItsOwnCase) {
    // The line starting with # is a header. Each row after it is a form and its frequency.
    const auto source = writeXz("d.tsv.xz", "# form\tfrequency\nzena\t2\nĐuro\t7\nžena\t900\n");
    ResourceCompiler::compileDictionary(source, dir_ / "dict_ije.sqlite");
    // The columns are the stripped key, the form and the frequency. Sorting by diacritic_form as
    // bytes puts plain zena before the UTF-8 Đuro and žena, and Đ is stripped to Dj while keeping
    // its capital.
    EXPECT_EQ(column(dir_ / "dict_ije.sqlite", "SELECT * FROM entries ORDER BY diacritic_form"),
              (std::vector<std::string>{"zena|zena|2", "Djuro|Đuro|7", "zena|žena|900"}));

    // The engine reads the compiled file: the dominant form wins, a proper noun keeps its
    // capital under the typed word's case.
    DictionaryCorrector corrector(BCSVariant::ijekavica, dir_ / "dict_ije.sqlite");
    // žena's frequency of 900 beats zena's 2, and the lowercase djuro comes back lowercase as
    // đuro.
    EXPECT_EQ(corrector.correct("zena i djuro").corrected, "žena i đuro");
    EXPECT_EQ(corrector.correct("Djuro").corrected, "Đuro");
}

TEST_F(ResourceCompilerTest, TheSameSourcesGiveTheSameBytes) {
    const auto dict = writeXz("d.tsv.xz", "b\t1\na\t3\nč\t2\n");
    const auto meta = writeXz("m.tsv.xz", "sto\tsto\t-1.5\t0.0\t0.6\t1\nsto\tšto\t-0.2\t0.0\t0.6\t1\n");
    const auto weights = writeXz("w.tsv.xz", "sto\tšto\tp1=je\t0.75\nsto\tsto\tb=dana\t2.5\n");
    // Each source is compiled twice into separately named files, and the two outputs are compared
    // byte for byte.
    for (const char* run : {"1", "2"}) {
        ResourceCompiler::compileDictionary(dict, dir_ / (std::string("d") + run));
        ResourceCompiler::compileContextModel(meta, weights, dir_ / (std::string("c") + run));
    }
    EXPECT_EQ(bytes(dir_ / "d1"), bytes(dir_ / "d2"));
    EXPECT_EQ(bytes(dir_ / "c1"), bytes(dir_ / "c2"));
}

TEST_F(ResourceCompilerTest, RepairsAndContextModelAreReadByTheEngine) {
    writeXz("r.tsv.xz", "vreme\tvrijeme\nuvjek\tuvijek\n");
    ResourceCompiler::compileRepairs(dir_ / "r.tsv.xz", dir_ / "jeije_repairs.sqlite");
    writeXz("d.tsv.xz", "vrijeme\t50\nuvijek\t40\nkuca\t10\nkuća\t20\n");
    ResourceCompiler::compileDictionary(dir_ / "d.tsv.xz", dir_ / "dict_ije.sqlite");
    DictionaryCorrector corrector(BCSVariant::ijekavica, dir_ / "dict_ije.sqlite");
    const auto layer1 = corrector.correct("Vreme je uvjek kuca");
    // Layer 1 turns Vreme and uvjek into their ijekavian forms and keeps the capital of the first
    // word.
    EXPECT_EQ(layer1.corrected, "Vrijeme je uvijek kuca");
    // The packed pairs the engine reads hold the rows, ordered by key.
    const auto packed = RepairTable::load(dir_ / "jeije_repairs.sqlite");
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->size(), 2u);
    EXPECT_EQ(packed->find("uvjek"), "uvijek");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "jeije_repairs.sqlite").c_str(), &db), SQLITE_OK);
    // The SQL repairs table is emptied, yet loading still finds vreme below, so the packed pairs
    // are read without that table's rows.
    EXPECT_EQ(sqlite3_exec(db, "DELETE FROM repairs", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(RepairTable::load(dir_ / "jeije_repairs.sqlite")->find("vreme"), "vrijeme");

    // The sixth column is the enabled flag, so the off stem is written with 0 and disabled.
    const auto meta = writeXz("m.tsv.xz",
                              "kuca\tkuca\t0.0\t0.0\t0.9\t1\nkuca\tkuća\t0.0\t0.0\t0.9\t1\n"
                              "off\toff\t0.0\t0.0\t0.5\t0\noff\tof\t0.0\t0.0\t0.5\t0\n");
    const auto weights = writeXz("w.tsv.xz", "kuca\tkuca\tp-1=uvijek\t9.0\nkuca\tkuća\tp-1=uvjek\t5.0\n");
    ResourceCompiler::compileContextModel(meta, weights, dir_ / "context_model.sqlite");
    ContextModel model(dir_ / "context_model.sqlite");
    EXPECT_EQ(model.stemCount(), 1u);  // the disabled stem is not read
    // Contexts are the typed words, not the outputs of Layer 1.
    EXPECT_EQ(model.apply(layer1).corrected, "Vrijeme je uvijek kuća");
}

TEST_F(ResourceCompilerTest, MalformedSourcesFailWithTheirLineAndLeaveNoFile) {
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"missing field", "# header\nzena\n", "d.tsv.xz:2: expected 2"},
        {"not a number", "zena\t12x\n", "not an integer: 12x"},
        {"zero frequency", "zena\t0\n", "frequency below 1"},
        {"empty form", "\t5\n", "empty field"},
        {"duplicate form", "zena\t1\nžena\t2\nzena\t3\n", "listed twice: zena"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = writeXz("d.tsv.xz", c.text);
        const fs::path out = dir_ / "out.sqlite";
        try {
            ResourceCompiler::compileDictionary(source, out);
            ADD_FAILURE() << "no error";
        } catch (const CompileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // Neither the output nor its .tmp file may remain after a compile that failed.
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(dir_ / "out.sqlite.tmp"));
    }
}

TEST_F(ResourceCompilerTest, AFailedCompileKeepsThePreviousFile) {
    ResourceCompiler::compileRepairs(writeXz("r.tsv.xz", "vreme\tvrijeme\n"), dir_ / "r.sqlite");
    const std::string before = bytes(dir_ / "r.sqlite");
    // The new source lists vreme twice, so the compile throws, and r.sqlite must keep the bytes it
    // had before.
    EXPECT_THROW(ResourceCompiler::compileRepairs(writeXz("r.tsv.xz", "vreme\tvrijeme\nvreme\tvreme\n"),
                                                  dir_ / "r.sqlite"),
                 CompileError);
    EXPECT_EQ(bytes(dir_ / "r.sqlite"), before);
}

TEST_F(ResourceCompilerTest, ContextModelSourcesAreChecked) {
    struct Case {
        const char* name;
        const char* meta;
        const char* weights;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"weight of an unknown form", "sto\tsto\t0\t0\t0.5\t1\n", "sto\tšto\tb=x\t1\n", "unknown form"},
        {"number that is not finite", "sto\tsto\tnan\t0\t0.5\t1\n", "", "not a finite number"},
        {"enabled not a flag", "sto\tsto\t0\t0\t0.5\t2\n", "", "enabled must be 0 or 1"},
        {"duplicate weight", "sto\tsto\t0\t0\t0.5\t1\n", "sto\tsto\tb=x\t1\nsto\tsto\tb=x\t2\n", "listed twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ResourceCompiler::compileContextModel(writeXz("m.tsv.xz", c.meta), writeXz("w.tsv.xz", c.weights),
                                                  dir_ / "c.sqlite");
            ADD_FAILURE() << "no error";
        } catch (const CompileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST_F(ResourceCompilerTest, ASourceThatIsNotCompleteXzIsRejected) {
    const auto good = writeXz("d.tsv.xz", "zena\t1\n");
    const std::string packed = bytes(good);
    // Writes only the first half of a valid xz file, so the stream ends before decoding is
    // complete.
    std::ofstream(dir_ / "cut.tsv.xz", std::ios::binary).write(packed.data(), packed.size() / 2);
    EXPECT_THROW(ResourceCompiler::readSource(dir_ / "cut.tsv.xz"), CompileError);
    // A source file that does not exist must also raise CompileError, not some other error.
    EXPECT_THROW(ResourceCompiler::readSource(dir_ / "missing.tsv.xz"), CompileError);
}

}  // namespace
}  // namespace tarnovel
