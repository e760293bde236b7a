/*
 * Runs the built tarnovel-correct command end to end and checks its exit status, standard output
 * and standard error. Each test writes small dictionary and repairs databases into a temporary
 * resources directory and points the program at that directory through the TARNOVEL_RESOURCES
 * environment variable. The program runs through the shell, with standard input, output and error
 * redirected to files in a second temporary directory. The default context model is written only
 * by writeContext, so tests that never call it run without one.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/wait.h>
#include <string>
#include <vector>

#include "sqlite_fixture.hpp"

namespace tarnovel {
namespace {

// The path comes from the TARNOVEL_BINARY_DIR macro at build time, so the test runs the binary
// built next to it and not one found on PATH.
const std::string kProgram = TARNOVEL_BINARY_DIR "/tools/correct/tarnovel-correct";

// status holds the exit code, or -1 when the process did not exit normally; out and err hold the
// captured bytes of the two streams.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Reads in binary mode, so \r\n and multi-byte UTF-8 come back unchanged for byte-exact
// comparison. A file that cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Runs the corrector with its default resources in `resources`.
class CorrectCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // zena, otisla and je each have a single form. sto and vec have two forms each, and in
        // these tests they stay as typed unless a context model decides them.
        fixture::writeDictionary(resources / "dict_ije.sqlite", {{"zena", "žena", 1000},
                                                                 {"je", "je", 500},
                                                                 {"otisla", "otišla", 40},
                                                                 {"sto", "što", 1000},
                                                                 {"sto", "sto", 900},
                                                                 {"dana", "dana", 100},
                                                                 {"vec", "već", 300},
                                                                 {"vec", "vec", 100}});
        fixture::writeRepairs(resources / "jeije_repairs.sqlite", {{"mleko", "mlijeko"}});
    }

    // There are no weight rows, so the two forms of vec differ only in their log priors: 0.0 for
    // već against -4.0 for vec. With this model, "vec je" becomes "već je" in
    // ContextModelRunsWhenItsFileIsThere.
    void writeContext() {
        fixture::writeContextModel(resources / "context_model.sqlite",
                                   {{"vec", "već", 0.0, 0.0, 0.8}, {"vec", "vec", -4.0, 0.0, 0.8}}, {});
    }

    // The input goes through a file, so the program reads a real end-of-file. The arguments are
    // pasted into the command unquoted, so the shell splits them into words, and callers must
    // quote their own paths as the tests below do.
    Outcome run(const std::string& arguments, const std::string& input = "") {
        std::ofstream(work / "in", std::ios::binary) << input;
        // The environment assignment applies only to this one command, so each run sees the
        // fixture's resources and the test process's own environment is left as it is.
        const std::string command = "TARNOVEL_RESOURCES='" + resources.path().string() + "' '" + kProgram + "' " +
                                    arguments + " < '" + (work / "in").string() + "' > '" + (work / "out").string() +
                                    "' 2> '" + (work / "err").string() + "'";
        // std::system returns a wait status and not an exit code, hence the WIFEXITED and
        // WEXITSTATUS decoding on the next line.
        const int status = std::system(command.c_str());
        // A run killed by a signal gives -1, which never matches an expected status of 0, 1 or 2.
        return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(work / "out"), slurp(work / "err")};
    }

    fixture::TempDir resources;
    fixture::TempDir work;
};

// Only zena, otisla (both from the dictionary) and mleko (from the repairs table) change. The
// \r\n, the blank line and the final \n must all come out byte for byte.
TEST_F(CorrectCommandTest, CorrectsStandardInputKeepingEveryLineBreak) {
    const Outcome result = run("", "Zasto je zena otisla?\r\nsto dana\n\nmleko vec\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Zasto je žena otišla?\r\nsto dana\n\nmlijeko vec\n");
}

// With no input, the words given as arguments are joined by single spaces and followed by one
// newline. The typed capital carries over, so Zena becomes Žena. A leading "--" makes what follows
// text and not options.
TEST_F(CorrectCommandTest, CorrectsArgumentsJoinedBySpaces) {
    const Outcome result = run("Zena je otisla");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Žena je otišla\n");
    EXPECT_EQ(run("-- zena je").out, "žena je\n");
}

// Without the default context_model.sqlite, "vec je" is left alone. Once writeContext puts the
// file in resources, the same call gives "već je". --context then loads a model from any other
// path.
TEST_F(CorrectCommandTest, ContextModelRunsWhenItsFileIsThere) {
    EXPECT_EQ(run("vec je").out, "vec je\n");
    writeContext();
    EXPECT_EQ(run("vec je").out, "već je\n");
    // An explicit model elsewhere.
    fixture::TempDir other;
    fixture::writeContextModel(other / "m.sqlite", {{"vec", "vec", 0.0, 0.0, 0.0}}, {});
    EXPECT_EQ(run("--context '" + (other / "m.sqlite").string() + "' vec").out, "vec\n");
}

// --decisions prints one JSON object per line for each token. A whole run of punctuation, digits
// and spaces, such as ", 12 ", is a single non_word token.
TEST_F(CorrectCommandTest, DecisionsAreOneJsonObjectPerToken) {
    const Outcome result = run("--decisions", "zena, 12 mleko");
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    std::vector<nlohmann::json> decisions;
    for (std::string line; std::getline(lines, line);) decisions.push_back(nlohmann::json::parse(line));
    const std::vector<nlohmann::json> expected{
        {{"original", "zena"}, {"output", "žena"}, {"kind", "deterministic"}},
        {{"original", ", 12 "}, {"output", ", 12 "}, {"kind", "non_word"}},
        {{"original", "mleko"}, {"output", "mlijeko"}, {"kind", "deterministic"}},
    };
    EXPECT_EQ(decisions, expected);
    // Comparing parsed objects ignores key order and spacing, so this check fixes the exact text
    // of the first line: the keys in the order original, output, kind, no spaces, and ž written
    // raw.
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')),
              R"({"original":"zena","output":"žena","kind":"deterministic"})");
}

// Every write to /dev/full fails. The program must notice the failed write, exit with status 1 and
// say "cannot write" on standard error.
TEST_F(CorrectCommandTest, AFullOutputIsAnError) {
    const std::string command = "TARNOVEL_RESOURCES='" + resources.path().string() + "' '" + kProgram +
                                "' zena > /dev/full 2> '" + (work / "err").string() + "'";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_NE(slurp(work / "err").find("cannot write"), std::string::npos);
}

// A missing default repairs file is not an error. mleko stays as typed, while the dictionary still
// turns zena into žena.
TEST_F(CorrectCommandTest, MissingDefaultRepairsLeaveUnknownWordsAsTyped) {
    std::filesystem::remove(resources / "jeije_repairs.sqlite");
    const Outcome result = run("mleko zena");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "mleko žena\n");
}

// Every bad case must print nothing on standard output and must name the bad path, the missing
// table or the bad option in its error. Resource and input errors exit with 1, and usage errors
// exit with 2.
TEST_F(CorrectCommandTest, BadResourcesAndInputFailClearly) {
    std::ofstream(work / "text.sqlite") << "this is not a database, only some text long enough to be read\n";
    // other.sqlite is a real database whose only table is unrelated, so each loader must report
    // the table it expected: entries, repairs or meta.
    fixture::execute(work / "other.sqlite", "CREATE TABLE other(x);");
    const std::string text = (work / "text.sqlite").string();
    const std::string other = (work / "other.sqlite").string();
    const struct {
        std::string arguments;
        std::string input;
        int status;
        std::string named;  // what the error must name
    } cases[] = {
        {"--dict /nonexistent/dict.sqlite zena", "", 1, "/nonexistent/dict.sqlite"},
        {"--dict '" + text + "' zena", "", 1, text},
        {"--dict '" + other + "' zena", "", 1, "no such table: entries"},
        {"--repairs /nonexistent/r.sqlite zena", "", 1, "/nonexistent/r.sqlite"},
        {"--repairs '" + other + "' zena", "", 1, "no such table: repairs"},
        {"--context /nonexistent/c.sqlite zena", "", 1, "/nonexistent/c.sqlite"},
        {"--context '" + text + "' zena", "", 1, "file is not a database"},
        {"--context '" + other + "' zena", "", 1, "no such table: meta"},
        {"", "zena \xC3\x28", 1, "UTF-8"},
        {"--frobnicate zena", "", 2, "--frobnicate"},
        {"--dict", "", 2, "--dict"},
    };
    for (const auto& c : cases) {
        const Outcome result = run(c.arguments, c.input);
        EXPECT_EQ(result.status, c.status) << c.arguments;
        EXPECT_EQ(result.out, "") << c.arguments;
        EXPECT_NE(result.err.find(c.named), std::string::npos) << c.arguments << ": " << result.err;
    }
    // A missing default dictionary is fatal, unlike missing repairs, and the message gives its
    // full path under resources.
    std::filesystem::remove(resources / "dict_ije.sqlite");
    const Outcome missing = run("zena");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find((resources / "dict_ije.sqlite").string()), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace tarnovel

namespace tarnovel {
namespace {

// The whole pipeline with the small model of the runtime's tests: its random weights write
// nonsense, and only the words the dictionary left undecided may change.
TEST_F(CorrectCommandTest, RunsTheLanguageModelOnlyOnUndecidedWords) {
    // The path comes from the TARNOVEL_SOURCE_DIR macro at build time and points at the model
    // files kept with the runtime's tests.
    const std::string model = TARNOVEL_SOURCE_DIR "/tests/lm/fixture/tiny_model";
    const Outcome result = run("--decisions --model '" + model + "'", "Zena je otisla, xyzq vec.");
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> outputs;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const auto decision = nlohmann::json::parse(line);
        // Only these two kinds are handed to the model, and its output there is nonsense, so they
        // are skipped. Every other output must equal the dictionary's own result, which leaves
        // xyzq and vec out of the expected list.
        if (decision["kind"] == "out_of_vocab" || decision["kind"] == "ambiguous") continue;
        outputs.push_back(decision["output"]);
    }
    EXPECT_EQ(outputs, (std::vector<std::string>{"Žena", " ", "je", " ", "otišla", ", ", " ", "."}));

    // A model that cannot load: the text is corrected without it and the reason, naming the
    // file, is on standard error even though that is not a terminal.
    const std::filesystem::path broken = work / "broken-model";
    std::filesystem::create_directories(broken);
    for (const auto& entry : std::filesystem::directory_iterator(model))
        std::filesystem::copy(entry.path(), broken / entry.path().filename());
    // The copy keeps every model file but overwrites config.json with 1000 '[' characters, so
    // configuration parsing fails and the error must name that file.
    std::ofstream(broken / "config.json", std::ios::trunc) << std::string(1000, '[');
    const Outcome unloadable = run("--model '" + broken.string() + "' zena xyzq vec");
    EXPECT_EQ(unloadable.status, 0) << unloadable.err;
    // The prefix is 5 bytes because ž takes two bytes in UTF-8, so "žena" spans 5 bytes. The text
    // is still corrected after the model fails to load.
    EXPECT_EQ(unloadable.out.substr(0, 5), "žena") << unloadable.out;
    EXPECT_NE(unloadable.err.find("config.json"), std::string::npos) << unloadable.err;

    // Unlike a model that fails to load, a model path that does not exist stops the run with
    // status 1 and names the path.
    const Outcome missing = run("--model /no/such/model zena");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("/no/such/model"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace tarnovel
