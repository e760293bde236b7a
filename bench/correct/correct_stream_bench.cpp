// The command-line corrector on large texts: peak memory (RSS) and time for 1, 10 and 100 MB
// on standard input, each against the smallest run of the same series, so a memory that
// grows with the input shows as a ratio above 1.
//
//   correct_stream_bench [--quick] [--data DIR] [--program PATH]
//
// The text is the shared data's training texts (news, Wikipedia, tweets) stripped of their
// diacritics, repeated as often as a size needs; without the data, one paragraph repeated.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#ifndef TARNOVEL_DEFAULT_DATA
// A path relative to the working directory unless the build defines another; --data overrides it
// at run time.
#define TARNOVEL_DEFAULT_DATA "../shared/data"
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Already written without diacritics, so sourceText returns it without passing it through
// stripped.
constexpr const char* kParagraph =
    "Cao, necu moci doci veceras jer moram zavrsiti posao, ali sutra cu sigurno navratiti. "
    "Jesi li vidio sta su napisali o nasoj utakmici? Bas mi je zao sto nisi bio tu.\n"
    "Vlada je usvojila izvjesce o provedbi zakona, a ministar je najavio nove mjere.\n\n";

// Scans byte by byte. Where one of the ten two-byte UTF-8 letters starts, its plain spelling is
// appended and the letter is skipped; otherwise the byte is copied, so other multibyte letters
// pass through whole. For example, "Đak" becomes "Djak".
std::string stripped(std::string text) {
    static const std::pair<const char*, const char*> kLetters[] = {
        {"č", "c"}, {"ć", "c"}, {"š", "s"}, {"ž", "z"}, {"đ", "dj"},
        {"Č", "C"}, {"Ć", "C"}, {"Š", "S"}, {"Ž", "Z"}, {"Đ", "Dj"}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [letter, plain] : kLetters) {
            const std::size_t length = std::strlen(letter);
            if (text.compare(i, length, letter) == 0) {
                out += plain;
                i += length;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

std::string sourceText(const fs::path& data) {
    std::string text;
    for (const char* name : {"sethr_train.txt", "hrwiki_bert_restored.txt", "tweets_ije_train.txt",
                             "tweets_eka_train.txt"}) {
        // A missing file gives a failed stream that appends nothing.
        std::ifstream in(data / "text" / name, std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Keeps the last line of one file from joining the first line of the next.
        if (!text.empty() && text.back() != '\n') text += '\n';
    }
    return text.empty() ? std::string(kParagraph) : stripped(std::move(text));
}

struct Run {
    double peakMB = 0;
    double seconds = 0;
    bool ok = false;
};

// Runs the program with standard input read from the file and output discarded, timed from just
// before the spawn until wait4 returns. ru_maxrss, the child's peak resident size, is in kilobytes
// on Linux, so dividing by 1024 gives megabytes.
Run correct(const std::string& program, const fs::path& input) {
    Run run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // posix_spawn does not search PATH, so program must be a path to the file; it is given no
    // arguments besides that path.
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn or wait leaves ok false and both figures at zero.
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // A run ended by a signal or by a non-zero exit counts as failed.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    fs::path data = TARNOVEL_DEFAULT_DATA;
    std::string program = TARNOVEL_CORRECT_PROGRAM;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        else if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) data = argv[++i];
        else if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) program = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--quick] [--data DIR] [--program PATH]\n", argv[0]);
            return 2;
        }
    }
    const std::string source = sourceText(data);
    const std::vector<double> sizesMB = quick ? std::vector<double>{0.05, 0.2} : std::vector<double>{1, 10, 100};
    // The process id in the name keeps benchmarks running at once from writing the same file.
    const fs::path input = fs::temp_directory_path() / ("correct_stream_bench." + std::to_string(getpid()));

    std::printf("text: %.1f MB of distinct lines, repeated as needed\n", static_cast<double>(source.size()) / 1e6);
    Run reference;
    int status = 0;
    for (const double sizeMB : sizesMB) {
        const auto bytes = static_cast<std::size_t>(sizeMB * 1e6);
        {
            // The stream lives in its own block, so it is closed and its bytes flushed before the
            // corrector opens the file.
            std::ofstream out(input, std::ios::binary);
            // Whole lines only, so that no character is cut.
            for (std::size_t written = 0; written < bytes;) {
                // Each chunk is the whole text when it fits in what remains, otherwise cut back to
                // a newline. With 3.5 MB of text and 10 MB asked for, two whole copies make 7 MB
                // and the third is cut back near 3 MB. When there is no newline to cut at, rfind's
                // npos plus one is 0 and writing stops.
                std::size_t length = std::min(source.size(), bytes - written);
                if (length < source.size()) length = source.rfind('\n', length) + 1;
                if (length == 0) break;
                out.write(source.data(), static_cast<std::streamsize>(length));
                written += length;
            }
        }
        const Run run = correct(program, input);
        if (!run.ok) {
            std::fprintf(stderr, "correct_stream_bench: %s failed on %.1f MB\n", program.c_str(), sizeMB);
            status = 1;
            break;
        }
        // The first successful run with a non-zero peak becomes the reference for every ratio
        // after it.
        if (reference.peakMB == 0) reference = run;
        std::printf("%6.2f MB: peak RSS %7.1f MB (%.2f of the first), %6.2f s, %5.2f MB/s\n", sizeMB, run.peakMB,
                    run.peakMB / reference.peakMB, run.seconds, sizeMB / run.seconds);
    }
    std::error_code error;
    // The error_code overload does not throw; the break after a failed run also lands here, so the
    // file is removed either way.
    fs::remove(input, error);
    return status;
}
