/*
 * Tests CorrectionFeedback's queue of reports on disk, using the helpers of FeedbackTest:
 * settings(), queue_, root_, queueFiles() and sampleRecord(). Each submit is checked by reading
 * the files back. There must be one JSON file per report, named by seconds and report id and
 * decodable by ReportJson, with the queue capped at 200 files and each document at 32768 bytes. A
 * failed submit must leave the files, the count and the remembered correction as they were, while
 * a successful one clears the remembered correction. The last tests run the expiry timer of the
 * remembered correction through the Qt event loop with QTest waits.
 */
#include "app/app_info.hpp"
#include "feedback/correction_feedback.hpp"
#include "feedback/feedback_report.hpp"
#include "feedback/report_json.hpp"
#include "feedback/report_queue.hpp"
#include "feedback_test_support.hpp"
#include "platform/defaults/user_defaults.hpp"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <regex>
#include <sstream>

namespace tarnovel::testing {
namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Makes the parent folders first so a test can plant files in a queue folder that does not exist
// yet. Binary mode writes the bytes unchanged.
void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each call gives a fresh random id and a distinct original text, so two remembered records can be
// told apart by id. n only marks the text.
CorrectionRecord recordWithId(int n) {
    CorrectionRecord record = sampleRecord();
    record.id = QUuid::createUuid();
    record.original += " " + std::to_string(n);
    return record;
}

using CorrectionFeedbackQueue = FeedbackTest;

// The name must be a positive integer with no leading zero, a dash, a 36-character upper-case id
// and ".json". The seconds may not be earlier than the time taken just before submit. The id must
// equal both the record's fixed id and the decoded reportId.
TEST_F(CorrectionFeedbackQueue, SavesEachReportAsOneWholeFileNamedByTimeAndId) {
    CorrectionFeedback feedback(settings());
    QSignalSpy counted(&feedback, &CorrectionFeedback::queuedCountChanged);
    EXPECT_EQ(feedback.queuedCount(), 0);
    const CorrectionRecord record = sampleRecord();
    const auto before = std::chrono::system_clock::now();
    // submit gives an empty optional on success and a SubmitError on failure, so has_value() being
    // false means the report was saved.
    ASSERT_FALSE(feedback.submit(record, record.original, record.corrected, "Što je bilo, bilo je.", "").has_value());

    const auto files = queueFiles();
    ASSERT_EQ(files.size(), 1u);
    // The user's text is readable by the user alone.
    EXPECT_EQ(std::filesystem::status(files[0].parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    std::smatch name;
    const std::string fileName = files[0].filename().string();
    ASSERT_TRUE(std::regex_match(fileName, name, std::regex(R"(([1-9][0-9]*)-([0-9A-F-]{36})\.json)")));
    const auto seconds = std::stoll(name[1]);
    EXPECT_GE(seconds, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
    EXPECT_EQ(name[2], "3F2504E0-4F89-41D3-9A0C-0305E82C3301");

    const std::string bytes = readFile(files[0]);
    const auto report = ReportJson::decode(bytes);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->reportId, name[2]);
    EXPECT_EQ(report->suggested, "Što je bilo, bilo je.");
    EXPECT_EQ(report->installId, CorrectionFeedback::installID());
    EXPECT_EQ(report->uiLanguage, "en");
    EXPECT_EQ(feedback.queuedCount(), 1);
    // One submit must signal the count change exactly once.
    EXPECT_EQ(counted.count(), 1);
    // Without an endpoint nothing is ever sent and a flush leaves the count alone.
    feedback.flush();
    EXPECT_FALSE(feedback.isFlushing());
    EXPECT_EQ(queueFiles().size(), 1u);
}

TEST_F(CorrectionFeedbackQueue, TheInstallIdIsMadeOnceAndKeptInTheDefaults) {
    const std::string id = CorrectionFeedback::installID();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_EQ(platform::UserDefaults::standard().text("feedback.installID"), id);
    EXPECT_EQ(CorrectionFeedback::installID(), id);
}

// The 200 planted names carry the seconds 1000000000 to 1000000199, so name order is age order.
// The new report, named with the current time, sorts last. To stay at 200 the one at 1000000000
// must go, which leaves 1000000001 at the front.
TEST_F(CorrectionFeedbackQueue, TheNewestTwoHundredStay) {
    for (int i = 0; i < 200; ++i) {
        writeFile(queue_ / ReportQueue::fileName(1'000'000'000 + i, QUuid::createUuid()), "{}");
    }
    const fs::path oldest = queueFiles().front();
    CorrectionFeedback feedback(settings());
    EXPECT_EQ(feedback.queuedCount(), 200);
    const CorrectionRecord record = sampleRecord();
    ASSERT_FALSE(feedback.submit(record, record.original, record.corrected, "s", "").has_value());
    EXPECT_EQ(feedback.queuedCount(), 200);
    EXPECT_EQ(queueFiles().size(), 200u);
    EXPECT_FALSE(fs::exists(oldest));
    EXPECT_TRUE(queueFiles().front().filename().string().starts_with("1000000001-"));
    EXPECT_TRUE(queueFiles().back().filename().string().ends_with("-3F2504E0-4F89-41D3-9A0C-0305E82C3301.json"));
}

// The note is padded with 'n', one byte each in JSON, until the whole document is exactly 32768
// bytes. For example, a 700-byte bare document takes a 32068-character note. One more 'n' makes
// 32769 bytes; the error carries that figure and calls it 32 KB.
TEST_F(CorrectionFeedbackQueue, ThirtyTwoKilobytesAreSavedAndOneByteMoreIsRefused) {
    CorrectionFeedback feedback(settings());
    const CorrectionRecord record = sampleRecord();
    // The size of the document without a note; the same fields in every submit of this test.
    const ReportContext context{CorrectionFeedback::installID(), std::chrono::system_clock::now(), "", "", "en"};
    FeedbackReport bare = FeedbackReports::make(record, {record.original, record.corrected, "s", ""}, context);
    // Filled in so that bareSize counts the same version fields that the submitted report holds.
    bare.appVersion = AppInfo::shortVersion();
    bare.build = AppInfo::buildVersion();
    const auto bareSize = std::get<std::string>(ReportJson::encode(bare)).size();
    const std::string exact(32768 - bareSize, 'n');

    // Gives lastCorrection a value, so the test can show that the refusal keeps it and the later
    // success clears it.
    feedback.remember(record);
    const auto tooLarge = feedback.submit(record, record.original, record.corrected, "s", exact + "n");
    ASSERT_TRUE(tooLarge.has_value());
    EXPECT_EQ(tooLarge->kind, CorrectionFeedback::SubmitError::Kind::tooLarge);
    EXPECT_EQ(tooLarge->bytes, 32769);
    EXPECT_EQ(tooLarge->localizedDescription().toStdString(),
              "This selection is too long to report (32 KB). Try reporting just the sentence that came out wrong.");
    EXPECT_TRUE(queueFiles().empty());
    EXPECT_TRUE(feedback.lastCorrection().has_value());  // nothing changes on a failure

    ASSERT_FALSE(feedback.submit(record, record.original, record.corrected, "s", exact).has_value());
    ASSERT_EQ(queueFiles().size(), 1u);
    EXPECT_EQ(fs::file_size(queueFiles()[0]), 32768u);
    EXPECT_FALSE(feedback.lastCorrection().has_value());
}

// Each case builds its own CorrectionFeedback with its own queueFolder and must get writeFailed
// with the given text. queueFiles() reads the fixture's queue_, which must stay empty in every
// case. A NaN elapsed time cannot be written as a JSON number, and a lone 0xFF byte is not UTF-8.
TEST_F(CorrectionFeedbackQueue, WriteFailuresSaveNothingAndChangeNothing) {
    CorrectionRecord unwritable = sampleRecord();
    unwritable.elapsed = std::numeric_limits<double>::quiet_NaN();
    // A plain file here means a folder cannot be created below it in the third case.
    writeFile(root_ / "blocked", "a file where the folder should be");
    const struct {
        const char* name;
        fs::path folder;
        CorrectionRecord record;
        std::string note;
        const char* text;
    } cases[] = {
        // A report that cannot be encoded has no reason the user could act on; the log has it.
        {"not a number", queue_, unwritable, "", "Couldn't save the report."},
        {"not UTF-8", queue_, sampleRecord(), "\xFF", "Couldn't save the report."},
        // The system's reason in the interface's words, not the C library's English.
        {"folder cannot be made", root_ / "blocked" / "feedback-reports", sampleRecord(), "",
         "Couldn't save the report: a folder on its path is missing or is a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CorrectionFeedback::Settings s = settings();
        s.queueFolder = c.folder;
        CorrectionFeedback feedback(s);
        feedback.remember(sampleRecord());
        const auto error = feedback.submit(c.record, c.record.original, c.record.corrected, "s", c.note);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind, CorrectionFeedback::SubmitError::Kind::writeFailed);
        EXPECT_EQ(error->localizedDescription().toStdString(), c.text);
        EXPECT_TRUE(feedback.lastCorrection().has_value());
        EXPECT_EQ(feedback.queuedCount(), 0);
        EXPECT_TRUE(queueFiles().empty());
    }
}

// Each planted entry breaks one rule. The rules are: no leading dot, a lower-case ".json", no
// other extension, no leftover temporary file, no folder and no symbolic link, even one whose
// target is a real file. Only 1006-real.json counts. A folder that does not exist gives no value
// at all, not an empty list.
TEST_F(CorrectionFeedbackQueue, OnlyVisibleLowerCaseJsonFilesAreReports) {
    writeFile(queue_ / ".1000-hidden.json", "{}");
    writeFile(queue_ / "1001-CAPS.JSON", "{}");
    writeFile(queue_ / "1002-text.txt", "{}");
    writeFile(queue_ / ".1003-A.json.Xy12Zq", "{\"half");  // a write that never finished
    fs::create_directories(queue_ / "1004-folder.json");
    // The link is made before its target exists and must still be skipped once the target is
    // there.
    fs::create_symlink(root_ / "elsewhere.json", queue_ / "1005-link.json");
    writeFile(root_ / "elsewhere.json", "{}");
    writeFile(queue_ / "1006-real.json", "{}");
    const auto files = ReportQueue::files(queue_);
    ASSERT_TRUE(files.has_value());
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ(files->front().filename(), "1006-real.json");
    EXPECT_EQ(CorrectionFeedback(settings()).queuedCount(), 1);
    EXPECT_FALSE(ReportQueue::files(root_ / "missing").has_value());
}

// With an 800 ms lifetime, first is remembered at 0 and second at 500. The check at about 1000
// comes after first's expiry at 800 but before second's at 1300, so second must still be held. The
// two remembers and the one expiry make three changes.
TEST_F(CorrectionFeedbackQueue, TheLastCorrectionExpiresOnlyAfterTheNewestRemember) {
    CorrectionFeedback::Settings s = settings();
    s.lastCorrectionLifetime = std::chrono::milliseconds(800);
    CorrectionFeedback feedback(s);
    QSignalSpy changed(&feedback, &CorrectionFeedback::lastCorrectionChanged);
    const CorrectionRecord first = recordWithId(1);
    const CorrectionRecord second = recordWithId(2);
    feedback.remember(first);
    QTest::qWait(500);
    feedback.remember(second);
    QTest::qWait(500);  // the first expiry has come and gone
    ASSERT_TRUE(feedback.lastCorrection().has_value());
    EXPECT_EQ(feedback.lastCorrection()->id, second.id);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !feedback.lastCorrection().has_value(); }, 10'000));
    EXPECT_EQ(changed.count(), 3);
}

// The report names the older record, yet submit clears whichever correction is held.
TEST_F(CorrectionFeedbackQueue, ASubmitClearsEvenANewerCorrection) {
    CorrectionFeedback feedback(settings());
    const CorrectionRecord reported = recordWithId(1);
    feedback.remember(reported);
    feedback.remember(recordWithId(2));
    ASSERT_FALSE(feedback.submit(reported, reported.original, reported.corrected, "s", "").has_value());
    EXPECT_FALSE(feedback.lastCorrection().has_value());
}

}  // namespace
}  // namespace tarnovel::testing
