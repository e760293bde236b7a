// Verifying and unpacking a model archive against plainly reading and writing the same bytes,
// measured in the same run, with the peak memory of the install.
//
//   model_install_bench [--quick] [--size-mb N] [--dir PATH]
//
// The archive holds one weights file of N MB (random bytes, as quantized weights are) and a
// few small files, LZ4-compressed in 4 MiB chunks (incompressible chunks are stored as they
// are, as a real writer does). Everything is written under PATH (default: the temporary
// folder) and removed at the end.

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

// The reference: read the archive and write its bytes to a new file, synced like the install.
double plainCopy(const fs::path& from, const fs::path& to) {
    const auto start = Clock::now();
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) {
        std::perror("copy");
        std::exit(1);
    }
    std::vector<char> buffer(4 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n <= 0) break;
        if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) {
            std::perror("copy");
            std::exit(1);
        }
    }
    ::fdatasync(out);
    ::close(in);
    ::close(out);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t sizeMB = 900;
    fs::path dir = fs::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") sizeMB = 16;
        else if (arg == "--size-mb" && i + 1 < argc) sizeMB = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--dir" && i + 1 < argc) dir = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--quick] [--size-mb N] [--dir PATH]\n", argv[0]);
            return 2;
        }
    }
    const fs::path root = dir / ("tarnovel-install-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const tarnovel::ModelLocations at{root / "Tarnovel"};
    fs::create_directories(at.downloads());

    {
        tarnovel::testing::TestArchiveWriter writer(at.partialFile(), {'4', 4 << 20});
        writer.directory("");
        writer.file("config.json", R"({"model_type": "qwen2", "hidden_size": 1536})");
        writer.file("tokenizer.json", std::string(2 << 20, 't'));
        writer.file("model.safetensors", sizeMB * 1'000'000, fill);
    }
    const auto archiveBytes = fs::file_size(at.partialFile());
    const std::string digest = tarnovel::ModelDisk::sha256(at.partialFile());

    ::sync();  // the archive's own writes are not charged to either side

    // The reference runs before and after the install; the faster run counts, which can only
    // make the ratio worse.
    double reference = plainCopy(at.partialFile(), root / "copy.bin");
    fs::remove(root / "copy.bin");
    ::sync();

    // The install runs in a child process so that its peak memory is its own.
    const auto start = Clock::now();
    const pid_t child = ::fork();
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
    const double install = std::chrono::duration<double>(Clock::now() - start).count();
    const bool installed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                           fs::file_size(at.installedFolder() / "model.safetensors") == sizeMB * 1'000'000;
    if (installed) {
        // The install consumed the partial file: copy the installed weights instead, which is
        // the same amount of data less the small files.
        ::sync();
        reference = std::min(reference, plainCopy(at.installedFolder() / "model.safetensors", root / "copy.bin") *
                                            double(archiveBytes) / double(sizeMB * 1'000'000));
    }
    fs::remove_all(root);
    if (!installed) {
        std::fprintf(stderr, "the install did not complete\n");
        return 1;
    }

    const double peakMB = usage.ru_maxrss / 1024.0;
    std::printf("archive: %.1f MB\n", archiveBytes / 1e6);
    std::printf("read+write:     %.3f s\n", reference);
    std::printf("verify+unpack:  %.3f s\n", install);
    std::printf("ratio:          %.2f (target at most 1.5)\n", install / reference);
    std::printf("peak memory:    %.1f MB (target below 64)\n", peakMB);
    return 0;
}
