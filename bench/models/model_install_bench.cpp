// Verifying and unpacking a model archive against plainly reading and writing the same bytes,
// measured in the same run, with the peak memory of the install.
//
//   model_install_bench [--quick] [--size-mb N] [--rounds N] [--dir PATH]
//
// The archive holds one weights file of N MB (random bytes, as quantized weights are) and a
// few small files, LZ4-compressed in 4 MiB chunks (incompressible chunks are stored as they
// are, as a real writer does). Each round times the reference (read the archive, write its
// bytes to a new file, sync it) and then the install (digest, unpack, sync, rename, manifest)
// of the same archive; the median of the rounds' ratios is the result. The install gets the
// archive through a hard link, so deleting the consumed download frees nothing; that cost
// (freeing a file of the archive's size) is timed and printed apart. Everything is written
// under PATH (default: the temporary folder) and removed at the end.

#include "models/model_disk.hpp"
#include "models/model_locations.hpp"
#include "platform/archive/test_archive_writer.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void fill(std::uint64_t offset, std::span<std::uint8_t> out) {
    std::uint64_t x = offset * 0x9e3779b97f4a7c15ull + 1;
    for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(out.data() + i, &x, 8);
    }
    for (std::size_t i = out.size() & ~std::size_t(7); i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i);
}

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::exit(1);
}

// The reference: read the file and write its bytes to a new file, synced at the end. With
// `stepped`, written data is handed to the disk every 8 MiB as the install does, a stricter
// reference on a busy disk.
double plainCopy(const fs::path& from, const fs::path& to, bool stepped = false) {
    const auto start = Clock::now();
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) die("copy");
    std::vector<char> buffer(4 << 20);
    off_t written = 0, handedOver = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) die("copy");
        if (n == 0) break;
        if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) die("copy");
        written += n;
        if (stepped && written - handedOver >= (8 << 20)) {
            ::sync_file_range(out, handedOver, written - handedOver, SYNC_FILE_RANGE_WRITE);
            handedOver = written;
        }
    }
    ::fdatasync(out);
    ::close(in);
    ::close(out);
    return seconds(start);
}

struct Install {
    double seconds;
    double peakMB;
};

// The install in a child process, so that its peak memory is its own.
Install install(const tarnovel::ModelLocations& at, const std::string& digest) {
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child < 0) die("fork");
    if (child == 0) {
        try {
            tarnovel::ModelDisk::verifyAndInstallOnDisk(at, digest);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "install failed: %s\n", e.what());
            ::_exit(1);
        } catch (...) {
            std::fprintf(stderr, "install failed\n");
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const double elapsed = seconds(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the install did not complete\n");
        std::exit(1);
    }
    return {elapsed, usage.ru_maxrss / 1024.0};
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t sizeMB = 900;
    int rounds = 3;
    fs::path dir = fs::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            sizeMB = 16;
            rounds = 1;
        } else if (arg == "--size-mb" && i + 1 < argc) {
            sizeMB = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--size-mb N] [--rounds N] [--dir PATH]\n", argv[0]);
            return 2;
        }
    }
    const fs::path root = dir / ("tarnovel-install-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const tarnovel::ModelLocations at{root / "Tarnovel"};
    fs::create_directories(at.downloads());
    const fs::path archive = root / "archive.aar", copy = root / "copy.bin";
    const std::uint64_t weightBytes = sizeMB * 1'000'000;
    {
        tarnovel::testing::TestArchiveWriter writer(archive, {'4', 4 << 20});
        writer.directory("");
        writer.file("config.json", R"({"model_type": "qwen2", "hidden_size": 1536})");
        writer.file("tokenizer.json", std::string(2 << 20, 't'));
        writer.file("model.safetensors", weightBytes, fill);
    }
    const double archiveMB = fs::file_size(archive) / 1e6;
    const std::string digest = tarnovel::ModelDisk::sha256(archive);
    ::sync();

    std::vector<double> ratios, steppedRatios;
    double peakMB = 0;
    std::printf("archive: %.1f MB, %d round(s)\n", archiveMB, rounds);
    for (int round = 0; round < rounds; ++round) {
        const double reference = plainCopy(archive, copy);
        fs::remove(copy);
        ::sync();
        const double stepped = plainCopy(archive, copy, true);
        fs::remove(copy);
        ::sync();
        fs::create_hard_link(archive, at.partialFile());
        const Install result = install(at, digest);
        if (fs::file_size(at.installedFolder() / "model.safetensors") != weightBytes) {
            std::fprintf(stderr, "the installed weights have the wrong size\n");
            return 1;
        }
        fs::remove_all(at.models());
        ::sync();
        ratios.push_back(result.seconds / reference);
        steppedRatios.push_back(result.seconds / stepped);
        peakMB = std::max(peakMB, result.peakMB);
        std::printf("round %d: read+write %.3f s (stepped writeback %.3f s), verify+unpack %.3f s, ratio %.2f (%.2f)\n",
                    round + 1, reference, stepped, result.seconds, ratios.back(), steppedRatios.back());
    }
    // What deleting the consumed download adds: freeing a file of the archive's size.
    plainCopy(archive, copy);
    ::sync();
    const auto start = Clock::now();
    fs::remove(copy);
    const double deletion = seconds(start);
    fs::remove_all(root);

    std::sort(ratios.begin(), ratios.end());
    std::sort(steppedRatios.begin(), steppedRatios.end());
    std::printf("ratio (median):  %.2f (target at most 1.5); against stepped writeback %.2f\n",
                ratios[ratios.size() / 2], steppedRatios[steppedRatios.size() / 2]);
    std::printf("peak memory:     %.1f MB (target below 64)\n", peakMB);
    std::printf("deleting the consumed download adds %.3f s\n", deletion);
    return 0;
}
