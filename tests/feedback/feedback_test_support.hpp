/*
 * Shared helpers for the feedback tests: a single QApplication, builders for token decisions and a
 * sample correction record, and the FeedbackTest fixture. The fixture gives each test a temporary
 * root that is removed before and after the test. Inside that root it names a queue folder without
 * creating it, builds settings that point there, and keeps a mutex-guarded list of every log line
 * written during the test.
 */
#pragma once

#include "feedback/correction_feedback.hpp"
#include "feedback/correction_record.hpp"
#include "platform/log/system_log.hpp"

#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tarnovel::testing {

namespace fs = std::filesystem;

// One application object for the whole test binary (the window tests need QApplication).
inline QApplication& application() {
    // Kept static because QApplication holds a reference to argc and uses argv for its whole
    // lifetime.
    static int argc = 1;
    static char name[] = "tarnovel-tests";
    static char* argv[] = {name, nullptr};
    // The lambda runs once, on the first call. The object is never deleted, so it outlives every
    // test in the binary.
    static QApplication* app = [] {
        // The offscreen platform lets window tests run without a display, and a platform already
        // set in the environment wins.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* created = new QApplication(argc, argv);
        // A fixed default locale makes locale-dependent formatting the same on every machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        return created;
    }();
    return *app;
}

inline TokenDecision decision(std::string original, std::string output, TokenDecision::Kind kind) {
    return TokenDecision{std::move(original), std::move(output), kind};
}

// "Sto je bilo, bilo je." corrected to "Što je bilo, bilo je." with one word left to Layer 2.
inline CorrectionRecord sampleRecord(CorrectionRecord::Complaint complaint = CorrectionRecord::Complaint::wrongChange) {
    using K = TokenDecision::Kind;
    CorrectionRecord record;
    record.id = QUuid::fromString(QStringLiteral("{3f2504e0-4f89-41d3-9a0c-0305e82c3301}"));
    record.original = "Sto je bilo, bilo je.";
    record.layer1Output = "Sto je bilo, bilo je.";
    record.corrected = "Što je bilo, bilo je.";
    // Eleven decisions cover every character of the original, and only the first word is ambiguous
    // and changed. So usedLayer2 is true and the trace has one entry.
    record.decisions = {decision("Sto", "Što", K::ambiguous), decision(" ", " ", K::nonWord),
                        decision("je", "je", K::unchanged),   decision(" ", " ", K::nonWord),
                        decision("bilo", "bilo", K::unchanged), decision(",", ",", K::nonWord),
                        decision(" ", " ", K::nonWord),       decision("bilo", "bilo", K::unchanged),
                        decision(" ", " ", K::nonWord),       decision("je", "je", K::unchanged),
                        decision(".", ".", K::nonWord)};
    record.variant = BCSVariant::ijekavica;
    record.complaint = complaint;
    record.elapsed = 0.734;
    record.capturedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'797'080'000));
    return record;
}

// A fresh queue folder per test, and the log lines written while the test runs.
class FeedbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        // The process id and the test name keep separate runs and separate tests from sharing a
        // folder. Anything left over from an earlier run is removed first.
        root_ = fs::temp_directory_path() / ("tarnovel-feedback-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        // The path is only computed here, not created, so queueFiles returns nothing until
        // something makes the folder.
        queue_ = root_ / "Tarnovel" / "feedback-reports";
    }
    void TearDown() override { fs::remove_all(root_); }

    CorrectionFeedback::Settings settings(std::optional<std::string> endpoint = std::nullopt,
                                          std::optional<std::string> token = std::nullopt) const {
        CorrectionFeedback::Settings s;
        s.queueFolder = queue_;
        s.endpoint = std::move(endpoint);
        s.token = std::move(token);
        return s;
    }

    // Sorted by full path, which is the file-name order within one folder. A missing folder gives
    // an empty list instead of an exception.
    std::vector<fs::path> queueFiles() const {
        std::vector<fs::path> files;
        if (!fs::exists(queue_)) return files;
        for (const auto& entry : fs::directory_iterator(queue_)) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    // Returns a copy taken under the lock, so a reader never sees the vector while the sink is
    // appending to it.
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
    fs::path queue_;
    std::mutex logMutex_;
    std::vector<std::string> lines_;
    // Declared last, so the mutex and vector it writes to are built before it is installed and
    // destroyed after it.
    SystemLog::ScopedSink sink_{[this](std::string_view line) {
        std::lock_guard lock(logMutex_);
        lines_.emplace_back(line);
    }};
};

}  // namespace tarnovel::testing
