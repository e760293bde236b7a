/*
 * Pins down the report that FeedbackReports::make builds from a CorrectionRecord, the submitted
 * texts and a ReportContext, and the JSON that ReportJson writes for it. Golden files fix the
 * encoded bytes, and decoding those bytes must give back the same report. Other tests cover sorted
 * compact keys, shortest round-trip numbers, encode errors for non-finite numbers and malformed
 * UTF-8, strict decoding, and the trace of changed and Layer 2 tokens. They also cover redaction
 * when the submitted texts differ from the record, and the UTC timestamp format. Each report uses
 * fixedContext, so the same inputs give the same bytes on every run.
 */
#include "feedback/feedback_report.hpp"
#include "feedback/report_json.hpp"
#include "feedback_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <variant>

namespace tarnovel::testing {
namespace {

using K = TokenDecision::Kind;
using Complaint = CorrectionRecord::Complaint;

// TARNOVEL_SOURCE_DIR points into the source tree, so the goldens are read from there, and
// rewritten there when TARNOVEL_WRITE_GOLDEN is set, rather than in the build folder.
const fs::path kGolden = fs::path(TARNOVEL_SOURCE_DIR) / "tests" / "feedback" / "golden";

// Fixed context values, including a moment 750 ms past a whole second, so each report built here
// carries identical context fields and the goldens stay stable.
ReportContext fixedContext() {
    using namespace std::chrono;
    return {"8D1B2F5C-6A4E-4F0B-9C3D-2E1F0A9B8C7D",
            system_clock::time_point(seconds(1'797'253'794) + milliseconds(750)), "0.1.0", "42", "bs"};
}

// Reads the whole file as raw bytes. A missing file gives an empty string, which then fails the
// comparison instead of throwing.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// On an EncodeError it records a non-fatal failure with the error's description and returns an
// empty string, so the caller's comparisons fail as well.
std::string encoded(const FeedbackReport& report) {
    auto result = ReportJson::encode(report);
    if (auto* error = std::get_if<ReportJson::EncodeError>(&result)) {
        ADD_FAILURE() << "encoding failed: " << ReportJson::describe(*error);
        return {};
    }
    return std::get<std::string>(result);
}

// A record in which nothing changed, under a missed-change complaint. Its out-of-vocab first token
// still counts as a Layer 2 word and appears in the trace.
CorrectionRecord missedChangeRecord() {
    CorrectionRecord record;
    record.id = QUuid::fromString(QStringLiteral("{0b8e6a52-1c2d-4e3f-8a9b-7c6d5e4f3a21}"));
    record.original = "Sto je bilo.";
    record.layer1Output = "Sto je bilo.";
    record.corrected = "Sto je bilo.";
    record.decisions = {decision("Sto", "Sto", K::outOfVocab), decision(" ", " ", K::nonWord),
                        decision("je", "je", K::unchanged),    decision(" ", " ", K::nonWord),
                        decision("bilo", "bilo", K::unchanged), decision(".", ".", K::nonWord)};
    record.complaint = Complaint::missedChange;
    record.elapsed = 1.25;
    return record;
}

// A record with no decisions whose text mixes characters that JSON must escape, control bytes and
// multi-byte sequences, so its golden pins down escaping. Its empty trace also covers a report
// with no trace entries.
CorrectionRecord escapesRecord() {
    CorrectionRecord record;
    record.id = QUuid::fromString(QStringLiteral("{c0ffee00-0000-4000-8000-00000000abcd}"));
    record.original = "a/b \"q\" \\ \xC4\x8D c\xCC\x8C\n\t\x01\x1F\x7F \xE2\x80\xA8";
    record.layer1Output = record.original;
    record.corrected = record.original;
    record.complaint = Complaint::missedChange;
    record.variant = BCSVariant::ekavica;
    record.elapsed = 2.0;
    return record;
}

// Each golden file is the exact byte sequence a report of that kind must become.
struct GoldenCase {
    const char* file;
    CorrectionRecord record;
    SubmittedTexts texts;
};

// Each case pairs a golden file with a record and four submitted texts: original, corrected, a
// third text and the note. In the redacted case the original differs from the record's own, so its
// report drops the Layer 1 output and the trace.
std::vector<GoldenCase> goldenCases() {
    const CorrectionRecord wrong = sampleRecord();
    const CorrectionRecord missed = missedChangeRecord();
    const CorrectionRecord escapes = escapesRecord();
    return {
        {"missed_change.json", missed, {missed.original, missed.corrected, "Što je bilo.", ""}},
        {"wrong_change.json", wrong,
         {wrong.original, wrong.corrected, "Sto je bilo, bilo je.", "Ovdje je \"sto\" broj 100."}},
        {"wrong_change_redacted.json", wrong,
         {"Sto je bilo, [ime].", wrong.corrected, "Što je bilo, [ime].", "Ime sam izbacio."}},
        {"escapes_no_decisions.json", escapes, {escapes.original, escapes.corrected, "x/y", "\xC5\xBE"}},
    };
}

TEST(FeedbackReportJson, MatchesGoldenDocumentsByteForByte) {
    for (const GoldenCase& c : goldenCases()) {
        SCOPED_TRACE(c.file);
        const std::string json = encoded(FeedbackReports::make(c.record, c.texts, fixedContext()));
        // With TARNOVEL_WRITE_GOLDEN set, each golden is rewritten from the current encoder before
        // the comparison, so the comparison passes by construction. Without it the files are only
        // read.
        if (std::getenv("TARNOVEL_WRITE_GOLDEN") != nullptr) std::ofstream(kGolden / c.file, std::ios::binary) << json;
        EXPECT_EQ(json, readFile(kGolden / c.file));
    }
}

TEST(FeedbackReportJson, GoldenDocumentsDecodeToTheReportsTheyCameFrom) {
    for (const GoldenCase& c : goldenCases()) {
        SCOPED_TRACE(c.file);
        const FeedbackReport report = FeedbackReports::make(c.record, c.texts, fixedContext());
        // Decodes the stored file rather than fresh encoder output, so the bytes on disk
        // themselves must decode to a report equal to the one make builds now.
        const auto decoded = ReportJson::decode(readFile(kGolden / c.file));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, report);
    }
}

TEST(FeedbackReportJson, KeysAreSortedAndTheDocumentIsCompact) {
    const std::string json =
        encoded(FeedbackReports::make(sampleRecord(), {sampleRecord().original, sampleRecord().corrected, "s", ""},
                                      fixedContext()));
    // ordered_json keeps keys in document order, so is_sorted checks the order the encoder wrote
    // and not one the parser imposed.
    const auto parsed = nlohmann::ordered_json::parse(json);
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed.items()) keys.push_back(key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // The report has exactly 20 top-level keys, so adding or removing a field fails here.
    EXPECT_EQ(keys.size(), 20u);
    std::vector<std::string> traceKeys;
    for (const auto& [key, value] : parsed["trace"][0].items()) traceKeys.push_back(key);
    EXPECT_EQ(traceKeys, (std::vector<std::string>{"kind", "output", "to_layer2", "token"}));
    EXPECT_NE(json.back(), '\n');
    EXPECT_EQ(json.find(": "), std::string::npos);
}

TEST(FeedbackReportJson, NumbersTakeTheirShortestRoundTripForm) {
    const struct {
        double elapsed;
        const char* written;
    } cases[] = {{2.0, "2"}, {0.0, "0"}, {0.1, "0.1"}, {1.25, "1.25"}, {12.000000000000002, "12.000000000000002"},
                 {1e-7, "1e-07"}, {123456789.0, "123456789"}};
    for (const auto& c : cases) {
        CorrectionRecord record = sampleRecord();
        record.elapsed = c.elapsed;
        const std::string json =
            encoded(FeedbackReports::make(record, {record.original, record.corrected, "", ""}, fixedContext()));
        // The trailing comma in the search stops a longer number, such as 0.15, from matching 0.1.
        EXPECT_NE(json.find(std::string("\"elapsed_s\":") + c.written + ","), std::string::npos) << json;
        // Parsing the text back must give the identical double, so the short form loses no
        // precision.
        EXPECT_EQ(nlohmann::json::parse(json)["elapsed_s"].get<double>(), c.elapsed);
    }
}

// Each case breaks one field, and the encoder must return the named EncodeError rather than a
// document. NaN and the infinities have no JSON form, and each text case is a malformed UTF-8
// sequence.
TEST(FeedbackReportJson, ValuesJsonCannotHoldAreAnErrorAndNoDocument) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        double elapsed;
        std::string original, note, token;  // an empty original: the record's own
        ReportJson::EncodeError error;
    } cases[] = {
        {"NaN elapsed", nan, "", "", "Sto", ReportJson::EncodeError::nonFiniteNumber},
        {"infinite elapsed", inf, "", "", "Sto", ReportJson::EncodeError::nonFiniteNumber},
        {"negative infinity", -inf, "", "", "Sto", ReportJson::EncodeError::nonFiniteNumber},
        {"broken sequence in the original", 1, "\xC3\x28", "", "Sto", ReportJson::EncodeError::invalidText},
        {"lone continuation byte in the note", 1, "", "ok\x80", "Sto", ReportJson::EncodeError::invalidText},
        {"encoded surrogate in the note", 1, "", "\xED\xA0\x80", "Sto", ReportJson::EncodeError::invalidText},
        {"overlong slash in a trace token", 1, "", "", "\xC0\xAF", ReportJson::EncodeError::invalidText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CorrectionRecord record = sampleRecord();
        record.elapsed = c.elapsed;
        // sampleRecord's first decision is ambiguous, so it stays in the trace. Putting the case's
        // token there therefore tests the text check on trace tokens.
        record.decisions[0].original = c.token;
        const auto result = ReportJson::encode(
            FeedbackReports::make(record, {c.original.empty() ? record.original : c.original, record.corrected, "", c.note},
                                  fixedContext()));
        ASSERT_TRUE(std::holds_alternative<ReportJson::EncodeError>(result));
        EXPECT_EQ(std::get<ReportJson::EncodeError>(result), c.error);
    }
}

// Starts from a valid golden. For each top-level key it removes the key, and separately swaps the
// value's type, and either change must make decode fail. It does the same removal for each key of
// the first trace entry, and also rejects a non-object document and a truncated one.
TEST(FeedbackReportJson, DecodingRequiresEveryKeyWithItsType) {
    const std::string json = readFile(kGolden / "wrong_change.json");
    const nlohmann::json whole = nlohmann::json::parse(json);
    ASSERT_TRUE(ReportJson::decode(json).has_value());
    for (const auto& [key, value] : whole.items()) {
        SCOPED_TRACE(key);
        nlohmann::json without = whole;
        without.erase(key);
        EXPECT_FALSE(ReportJson::decode(without.dump()).has_value());
        nlohmann::json retyped = whole;
        // Any non-string value, including booleans, arrays and null, becomes the string "1", and a
        // string becomes the number 1, so every key gets a wrong type.
        retyped[key] = value.is_string() ? nlohmann::json(1) : nlohmann::json("1");
        EXPECT_FALSE(ReportJson::decode(retyped.dump()).has_value());
    }
    for (const char* key : {"kind", "output", "to_layer2", "token"}) {
        SCOPED_TRACE(key);
        nlohmann::json without = whole;
        without["trace"][0].erase(key);
        EXPECT_FALSE(ReportJson::decode(without.dump()).has_value());
    }
    EXPECT_FALSE(ReportJson::decode("[]").has_value());
    // Cutting at half the bytes ends the text inside the document, so the parser sees unterminated
    // JSON.
    EXPECT_FALSE(ReportJson::decode(json.substr(0, json.size() / 2)).has_value());
}

// The trace keeps deterministic decisions that change the text and every ambiguous or out-of-vocab
// one, in text order and with repeats. to_layer2 is true only for the last two kinds. A change
// that only composes the same letter differently counts as no change, so outputs are compared by
// canonical equivalence.
TEST(FeedbackReport, TraceKeepsChangedAndLayer2TokensInTextOrder) {
    const std::vector<TokenDecision> decisions = {
        decision("zena", "žena", K::deterministic),  // changed by the dictionary
        decision(" ", " ", K::nonWord),
        decision("je", "je", K::unchanged),
        decision("sto", "sto", K::ambiguous),        // left as it was, but Layer 2 looked at it
        decision("Xq", "Xq", K::outOfVocab),
        decision("zena", "žena", K::deterministic),  // a second place, a second entry
        decision("c\xCC\x8C", "\xC4\x8D", K::deterministic),  // only composed differently
        decision("?", "?", K::nonWord),
    };
    const std::vector<FeedbackReport::TraceToken> expected = {
        {"zena", "žena", "deterministic", false},
        {"sto", "sto", "ambiguous", true},
        {"Xq", "Xq", "out_of_vocab", true},
        {"zena", "žena", "deterministic", false},
    };
    EXPECT_EQ(CorrectionFeedback::trace(decisions), expected);
    EXPECT_TRUE(CorrectionFeedback::trace({}).empty());
}

// In every case the report's texts are the submitted ones. When either text differs from the
// record under canonical equivalence, the Layer 1 output and the trace are cleared and redacted is
// set. A decomposed letter that composes to the recorded one does not count as a difference, but a
// single added leading space does, since nothing is trimmed.
TEST(FeedbackReport, RedactionFollowsTheSubmittedTextsByCanonicalEquivalence) {
    CorrectionRecord record = sampleRecord();
    record.original = "Sto je \xC4\x8D";  // "č" precomposed
    const struct {
        const char* name;
        std::string original, corrected;
        bool redacted;
    } cases[] = {
        {"both as recorded", record.original, record.corrected, false},
        {"original edited", "Sto je", record.corrected, true},
        {"corrected edited", record.original, "Što je", true},
        {"edited and restored", std::string("Sto je ") + "\xC4\x8D", record.corrected, false},
        {"decomposed letter", "Sto je c\xCC\x8C", record.corrected, false},
        {"surrounding space added", " Sto je \xC4\x8D", record.corrected, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FeedbackReport report = FeedbackReports::make(record, {c.original, c.corrected, "s", ""}, fixedContext());
        EXPECT_EQ(report.redacted, c.redacted);
        EXPECT_EQ(report.original, c.original);
        EXPECT_EQ(report.corrected, c.corrected);
        EXPECT_EQ(report.layer1Output, c.redacted ? "" : record.layer1Output);
        EXPECT_EQ(report.trace.empty(), c.redacted);
        // What describes the run itself stays.
        EXPECT_EQ(report.decisionCount, 11);
        EXPECT_TRUE(report.usedLayer2);
        EXPECT_EQ(report.elapsedS, record.elapsed);
    }
}

// "model_version" names the model release this build is made for, whether or not a model is
// installed (a build without a model download installs none): a report of a run that left no
// word for the model has the same version and says so with "used_layer2".
TEST(FeedbackReport, FixedFieldsOfThisBuild) {
    // The report id is the record's id in upper case without braces, so {3f2504e0-...} becomes
    // "3F2504E0-...". Variant ijekavica is written as "ije", and the complaint as its raw value.
    const FeedbackReport report =
        FeedbackReports::make(sampleRecord(), {"a", "b", "c", ""}, fixedContext());
    EXPECT_EQ(report.schema, 1);
    EXPECT_EQ(report.modelVersion, "r09-1p5b-4bit-1");
    EXPECT_EQ(report.reportId, "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    EXPECT_EQ(report.variant, "ije");
    EXPECT_EQ(report.complaint, "wrong_change");
    EXPECT_EQ(report.note, "");

    CorrectionRecord dictionaryOnly = sampleRecord();
    // Making the only ambiguous decision deterministic leaves no ambiguous or out-of-vocab
    // decision, so used_layer2 turns false while model_version stays the same.
    dictionaryOnly.decisions.front().kind = TokenDecision::Kind::deterministic;
    const auto json = ReportJson::encode(FeedbackReports::make(dictionaryOnly, {"a", "b", "c", ""}, fixedContext()));
    ASSERT_TRUE(std::holds_alternative<std::string>(json));
    const auto saved = nlohmann::json::parse(std::get<std::string>(json));
    EXPECT_EQ(saved.at("model_version"), "r09-1p5b-4bit-1");
    EXPECT_EQ(saved.at("used_layer2"), false);
}

// usedLayer2 is true when any decision is ambiguous or out of vocab. It is false for an empty list
// and for lists of only the other kinds.
TEST(FeedbackReport, UsedLayer2OnlyForAmbiguousOrUnknownWords) {
    const struct {
        std::vector<TokenDecision> decisions;
        bool used;
    } cases[] = {
        {{}, false},
        {{decision("a", "a", K::nonWord), decision("je", "je", K::unchanged), decision("zena", "žena", K::deterministic)},
         false},
        {{decision("je", "je", K::unchanged), decision("sto", "što", K::ambiguous)}, true},
        {{decision("Xq", "Xq", K::outOfVocab)}, true},
    };
    for (const auto& c : cases) {
        CorrectionRecord record;
        record.decisions = c.decisions;
        EXPECT_EQ(record.usedLayer2(), c.used);
    }
}

TEST(FeedbackReport, ComplaintRawValuesAreExact) {
    EXPECT_EQ(CorrectionRecord::rawValue(Complaint::wrongChange), "wrong_change");
    EXPECT_EQ(CorrectionRecord::rawValue(Complaint::missedChange), "missed_change");
    EXPECT_EQ(CorrectionRecord::complaintFromRawValue("wrong_change"), Complaint::wrongChange);
    EXPECT_EQ(CorrectionRecord::complaintFromRawValue("missed_change"), Complaint::missedChange);
    // Matching is exact: differences in case, a space in place of the underscore, or a trailing
    // space give no complaint, and so does an empty string.
    for (const char* other : {"Wrong_Change", "MISSED_CHANGE", "wrong change", "", "wrong_change "}) {
        EXPECT_FALSE(CorrectionRecord::complaintFromRawValue(other).has_value()) << other;
    }
}

TEST(FeedbackReport, ReportedAtIsUtcWithWholeSecondsWhateverTheTimeZone) {
    using namespace std::chrono;
    // 999 ms past a whole second checks that the fraction is dropped, not rounded up to the next
    // second.
    const auto moment = system_clock::time_point(seconds(1'797'253'794) + milliseconds(999));
    // Zones with half- and quarter-hour offsets would shift the minutes if local time leaked in.
    // TZ is set and tzset called for each zone so the C library uses it, and both are undone at
    // the end.
    for (const char* zone : {"UTC", "Asia/Kathmandu", "America/St_Johns", "Europe/Sarajevo"}) {
        SCOPED_TRACE(zone);
        ::setenv("TZ", zone, 1);
        ::tzset();
        EXPECT_EQ(FeedbackReports::internetDateTime(moment), "2026-12-14T13:09:54Z");
    }
    ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace tarnovel::testing
