/*
 * Shared fixtures for the model tests. application() builds one Qt application on its first call,
 * using the offscreen platform unless QT_QPA_PLATFORM is already set, and fixes the default locale
 * to English (US). ModelFolderTest gives each test an empty temporary folder named from the
 * process id and the test name, and points a ModelLocations at a subfolder of it. While the
 * fixture lives, it also records every SystemLog line it receives. ModelArchive writes a small
 * archive of weights and text files through TestArchiveWriter, and build returns the archive's
 * bytes with the SHA-256 that ModelDisk computes.
 */
#pragma once

#include "models/model_disk.hpp"
#include "models/model_locations.hpp"
#include "platform/archive/test_archive_writer.hpp"
#include "platform/log/system_log.hpp"

#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace tarnovel::testing {

namespace fs = std::filesystem;

// One application object for the whole test binary (widgets need QApplication).
inline QApplication& application() {
    static int argc = 1;
    static char name[] = "tarnovel-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // A value already set in the environment wins, so offscreen is only the default.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // The application is heap-allocated and never deleted, so it outlives every test. argc and
        // argv are static because QApplication needs them to stay valid for its whole lifetime.
        auto* created = new QApplication(argc, argv);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        return created;
    }();
    return *app;
}

// A fresh application folder per test.
class ModelFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        // The process id keeps concurrent runs apart and the test name keeps tests apart.
        // remove_all first clears anything left by a run that crashed.
        root_ = fs::temp_directory_path() / ("tarnovel-models-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        at_ = ModelLocations{root_ / "Tarnovel"};
    }
    void TearDown() override { fs::remove_all(root_); }

    // Returns a copy taken under the same mutex the sink uses, so callers can iterate over it
    // without holding the lock.
    std::vector<std::string> logged() {
        std::lock_guard lock(logMutex_);
        return lines_;
    }
    bool loggedContaining(const std::string& text) {
        for (const auto& line : logged())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    fs::path root_;
    ModelLocations at_;
    std::mutex logMutex_;
    std::vector<std::string> lines_;
    // Declared last, so it is constructed after logMutex_ and lines_ and destroyed before them;
    // the lambda never touches members that are already gone.
    SystemLog::ScopedSink sink_{[this](std::string_view line) {
        std::lock_guard lock(logMutex_);
        lines_.emplace_back(line);
    }};
};

inline std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    // Only the low 8 bits of each mt19937 output are kept. The same seed gives the same bytes on
    // every call.
    for (auto& b : bytes) b = static_cast<char>(random());
    return bytes;
}

// A model archive like the real one: weights, config and tokenizer files in a folder tree.
struct ModelArchive {
    std::string weights = randomBytes(120'000, 42);
    char algorithm = '4';
    // When false, model.safetensors is left out, so the archive has no weights file.
    bool withWeights = true;

    void write(const fs::path& path) const {
        // algorithm is passed through as the compression choice, with 32 KiB chunks.
        TestArchiveWriter writer(path, {algorithm, 32 * 1024});
        // The directory entry with an empty name stands for the archive root.
        writer.directory("");
        if (withWeights) writer.file("model.safetensors", weights);
        writer.file("config.json", R"({"model_type": "qwen2"})");
        writer.file("tokenizer.json", R"({"version": "1.0"})");
        writer.directory("extra");
        writer.file("extra/notes.txt", "fixture");
    }
    // The archive's bytes and digest.
    std::pair<std::string, std::string> build(const fs::path& scratch) const {
        // Writes to scratch, reads the file back, hashes it on disk and then deletes it. Any
        // existing file at scratch is overwritten and then removed.
        write(scratch);
        auto bytes = readFile(scratch);
        auto digest = ModelDisk::sha256(scratch);
        fs::remove(scratch);
        return {bytes, digest};
    }
};

}  // namespace tarnovel::testing
