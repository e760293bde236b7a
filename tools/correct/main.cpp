// tarnovel-correct: corrects a text (the argument, or standard input) with the dictionary,
// the je/ije repairs and, when its file is there, the context model, and writes the result.
// With --model it runs the whole pipeline, the local language model included. The text is
// read and corrected a piece at a time, so its size does not matter.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sstream>
#include <string_view>
#include <vector>

#include "engine/app_resources.hpp"
#include "engine/context_model.hpp"
#include "engine/correction_pipeline.hpp"
#include "engine/dictionary_corrector.hpp"
#include "engine/layer2_corrector.hpp"
#include "engine/run_loop.hpp"
#include "engine/sqlite_handle.hpp"
#include "platform/log/system_log.hpp"
#include "stream_corrector.hpp"

namespace {

using namespace tarnovel;
namespace fs = std::filesystem;

// Exit code 1 covers resources that cannot be opened or read, invalid UTF-8 and failed writes.
// Exit code 2 covers a bad command line, and 0 means success.
constexpr int kExitResource = 1;
constexpr int kExitUsage = 2;
constexpr std::size_t kMemoSpellings = 50000;

constexpr const char* kUsage =
    "usage: tarnovel-correct [options] [TEXT...]\n"
    "Corrects TEXT (several arguments are joined by spaces) or, without TEXT, standard input.\n"
    "  --decisions       write one JSON object per token (original, output, kind) instead\n"
    "  --dict PATH       dictionary (default: the built dict_ije.sqlite)\n"
    "  --repairs PATH    je/ije repair table (default: the built jeije_repairs.sqlite)\n"
    "  --context PATH    context model (default: the built context_model.sqlite, if present)\n"
    "  --model DIR       also run the language model installed in DIR on undecided words\n"
    "  -h, --help        show this help\n"
    "  --                the rest is TEXT, even when it begins with '-'\n"
    "The default resources are looked for in $TARNOVEL_RESOURCES when it is set.\n";

// An unset path means the default from the resource directory applies. words holds the text
// arguments in order.
struct Options {
    bool decisions = false;
    std::optional<fs::path> dict;
    std::optional<fs::path> repairs;
    std::optional<fs::path> context;
    std::optional<fs::path> model;
    std::vector<std::string> words;
};

// Prints the message with the program's prefix and returns the code, so callers can write return
// fail(...).
int fail(const std::string& message, int code = kExitResource) {
    std::cerr << "tarnovel-correct: " << message << "\n";
    return code;
}

// Returns none after printing the problem.
std::optional<Options> parse(int argc, char** argv, bool& help) {
    Options options;
    bool positionalOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // An empty argument, a lone '-' and anything not starting with '-' are text. After '--'
        // every argument is text, so `-- -x` gives the word "-x".
        if (positionalOnly || argument.empty() || argument[0] != '-' || argument == "-") {
            options.words.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            positionalOnly = true;
            continue;
        }
        // Help stops parsing at once, so later arguments are never checked, even unknown options.
        // main then prints the usage and exits with 0.
        if (argument == "-h" || argument == "--help") {
            help = true;
            return options;
        }
        if (argument == "--decisions") {
            options.decisions = true;
            continue;
        }
        bool matched = false;
        // Each path option is accepted as "--dict PATH" or "--dict=PATH", and a repeated option
        // keeps its last value. "--dictx" matches neither form and is reported as unknown.
        for (auto [name, target] : {std::pair{std::string_view("--dict"), &options.dict},
                                    std::pair{std::string_view("--repairs"), &options.repairs},
                                    std::pair{std::string_view("--context"), &options.context},
                                    std::pair{std::string_view("--model"), &options.model}}) {
            if (argument == name) {
                // "--dict" as the last argument is a usage error, since no path follows it.
                if (i + 1 >= argc) {
                    fail(std::string(name) + " needs a path", kExitUsage);
                    return std::nullopt;
                }
                *target = fs::path(argv[++i]);
                matched = true;
            } else if (argument.starts_with(std::string(name) + "=")) {
                *target = fs::path(std::string(argument.substr(name.size() + 1)));
                matched = true;
            }
            if (matched) break;
        }
        if (!matched) {
            fail("unknown option " + std::string(argument), kExitUsage);
            return std::nullopt;
        }
    }
    return options;
}

// Requires a regular file that also opens for reading, so a directory or a file without read
// permission is refused before the engine sees it. An error from the filesystem query counts as
// not readable.
bool isReadableFile(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

// The engine ignores a repair table it cannot read; a table asked for by name must work.
std::optional<std::string> repairTableProblem(const fs::path& path) {
    // Opens the table read-only and prepares the query the table must answer, so a missing table
    // or column shows up as SQLite's error message. It returns none when the table reads.
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &handle, kReadOnlyOpenFlags, nullptr);
    SqliteConnection db(handle);
    // The message comes from the handle when there is one, because sqlite3_open_v2 can return a
    // handle even when opening fails.
    if (rc != SQLITE_OK || !db) return handle != nullptr ? sqlite3_errmsg(handle) : "cannot open";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT key, target FROM repairs", -1, &raw, nullptr) != SQLITE_OK) {
        std::string message = sqlite3_errmsg(db.get());
        // The message is copied first. Finalizing the null statement that a failed prepare leaves
        // does nothing.
        sqlite3_finalize(raw);
        return message;
    }
    SqliteStatement statement(raw);
    // One step is enough: both a first row and an empty table count as readable.
    const int step = sqlite3_step(statement.get());
    if (step != SQLITE_ROW && step != SQLITE_DONE) return sqlite3_errmsg(db.get());
    return std::nullopt;
}

}  // namespace

// Parses the options and resolves the resources. It then opens the dictionary and the optional
// context model, builds the pipeline only with --model, and streams the input through
// StreamCorrector to standard output.
int main(int argc, char** argv) {
    bool help = false;
    const std::optional<Options> parsed = parse(argc, argv, help);
    if (help) {
        std::cout << kUsage;
        return 0;
    }
    if (!parsed) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    const Options& options = *parsed;

    const char* resourcesOverride = std::getenv("TARNOVEL_RESOURCES");
    // An empty TARNOVEL_RESOURCES counts as unset, so the built directory is used.
    const fs::path resources = resourcesOverride != nullptr && *resourcesOverride != '\0' ? fs::path(resourcesOverride)
                                                                                         : fs::path(TARNOVEL_RESOURCE_DIR);
    // Set before any default path is resolved, so that AppResources::path for the context model
    // below looks in this directory.
    AppResources::setDirectory(resources);

    const fs::path dictPath = options.dict.value_or(resources / "dict_ije.sqlite");
    if (!isReadableFile(dictPath)) return fail("dictionary not found or not readable: " + dictPath.string());

    // A table named with --repairs is checked by hand and then registered with AppResources.
    // Without the option nothing is registered here.
    if (options.repairs) {
        if (!isReadableFile(*options.repairs)) {
            return fail("repair table not found or not readable: " + options.repairs->string());
        }
        if (auto problem = repairTableProblem(*options.repairs)) {
            return fail("cannot read repair table " + options.repairs->string() + ": " + *problem);
        }
        AppResources::setFile("jeije_repairs", "sqlite", *options.repairs);
    }

    std::optional<fs::path> contextPath = options.context;
    // Without --context the default comes from AppResources::path. Only a path named on the
    // command line is checked for readability here.
    if (!contextPath) contextPath = AppResources::path("context_model", "sqlite");
    if (options.context && !isReadableFile(*options.context)) {
        return fail("context model not found or not readable: " + options.context->string());
    }

    if (options.model) {
        std::error_code error;
        if (!fs::is_directory(*options.model, error)) return fail("model folder not found: " + options.model->string());
    }

    std::string joined;
    // Arguments are joined by single spaces and read through the same istream interface as
    // standard input, so both go through StreamCorrector piece by piece.
    const bool fromArguments = !options.words.empty();
    for (std::size_t i = 0; i < options.words.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += options.words[i];
    }
    std::istringstream arguments(joined);
    std::istream& input = fromArguments ? static_cast<std::istream&>(arguments) : std::cin;

    std::shared_ptr<DictionaryCorrector> dictionary;
    std::shared_ptr<ContextModel> contextModel;
    try {
        // A single shared instance serves both paths: the pipeline and the direct dictionary call
        // in correct.
        dictionary = std::make_shared<DictionaryCorrector>(BCSVariant::ijekavica, dictPath);
        // Enough for the words of a long text's every page, little beside the resources.
        dictionary->limitMemo(kMemoSpellings);
    } catch (const DictionaryCorrector::DictError& error) {
        return fail("cannot open dictionary " + dictPath.string() + ": " + error.what());
    }
    if (contextPath) {
        try {
            contextModel = std::make_shared<ContextModel>(*contextPath);
        } catch (const ContextModel::ModelError& error) {
            return fail("cannot open context model " + contextPath->string() + ": " + error.what());
        }
    }

    // Declared first so that it outlives, and finally releases, everything posted to it.
    RunLoop loop;
    // Stays empty without --model. correct then calls the dictionary, and the context model if
    // there is one, directly.
    std::optional<CorrectionPipeline> pipeline;
    std::optional<SystemLog::ScopedSink> loadErrors;
    if (options.model) {
        // The system log copies its lines to a terminal only; the model's load error is the
        // user's answer, so it goes to standard error wherever that leads.
        const bool terminal = isatty(STDERR_FILENO) == 1;
        // The sink stays registered as long as loadErrors lives, to the end of main. It prints
        // only when standard error is not a terminal, so the line is not shown twice.
        loadErrors.emplace([terminal](std::string_view line) {
            constexpr std::string_view unavailable = "[Tarnovel] Layer 2 unavailable: ";
            if (!terminal && line.starts_with(unavailable))
                std::cerr << "tarnovel-correct: language model not used: " << line.substr(unavailable.size()) << "\n";
        });
        CorrectionPipeline::Environment environment;
        environment.executor = &loop;
        pipeline.emplace(dictionary, std::make_shared<Layer2Corrector>(), *options.model, contextModel, environment);
    }
    // Corrects one piece of text. With the pipeline the result arrives through a callback, so the
    // run loop turns until finished is set. The three empty braces are passed to the pipeline as
    // given.
    const auto correct = [&](std::string_view text) {
        CorrectionResult result;
        if (pipeline) {
            bool finished = false;
            pipeline->correct(std::string(text), {}, {}, {}, [&](CorrectionResult corrected) {
                result = std::move(corrected);
                finished = true;
            });
            loop.runUntil([&] { return finished; });
        } else {
            result = dictionary->correct(text);
            if (contextModel) result = contextModel->apply(result);
        }
        return result;
    };

    // Buffered through one string, so that a large text is written in large blocks.
    std::string out;
    // Emits one token. With --decisions it writes a JSON line whose keys come in the order
    // original, output, kind. Otherwise it writes the output alone, so the tokens joined rebuild
    // the text. The buffer is flushed once it reaches 65,536 bytes, for example when a token takes
    // it from 65,530 to 65,540.
    const auto write = [&](const TokenDecision& decision) {
        if (options.decisions) {
            const nlohmann::ordered_json line{{"original", decision.original},
                                              {"output", decision.output},
                                              {"kind", TokenDecision::rawValue(decision.kind)}};
            out += line.dump();
            out += '\n';
        } else {
            out += decision.output;
        }
        if (out.size() >= 64 * 1024) {
            std::cout << out;
            out.clear();
        }
    };
    StreamCorrector stream(correct, write);
    // On invalid UTF-8, whatever was corrected before the bad line is still written. The error is
    // then reported with exit code 1.
    if (const auto failure = stream.run(input)) {
        std::cout << out;
        std::cout.flush();
        return fail("the text is not valid UTF-8 (line " + std::to_string(failure->line) + ")");
    }
    std::cout << out;
    // Only argument text gets a final newline, since standard input keeps its own line ends and
    // JSON lines already end in one.
    if (fromArguments && !options.decisions) std::cout << "\n";
    std::cout.flush();
    // A failed write anywhere, the final flush included, leaves cout failed and gives exit code 1.
    if (!std::cout) return fail("cannot write the corrected text");
    return 0;
}
