// The report queue's reading of one of its files, as a flush does it: the bytes go to a file
// in a scratch folder and are read back; whatever is accepted for sending is the file's bytes
// unchanged, at most the largest report, and reads as a report.
#include "feedback/correction_feedback.hpp"
#include "feedback/report_json.hpp"
#include "feedback/report_queue.hpp"
#include "fuzz_folder.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnovel;
    const auto file = fuzz::FuzzFolder::shared().write("1800000000-report.json", data, size);
    const auto max = static_cast<std::size_t>(CorrectionFeedback::maxReportBytes);
    const auto read = ReportQueue::read(file, max);
    const auto* bytes = std::get_if<std::string>(&read);
    if (bytes == nullptr) return 0;
    if (*bytes != std::string_view(reinterpret_cast<const char*>(data), size) || bytes->size() > max ||
        !ReportJson::decode(*bytes))
        __builtin_trap();
    return 0;
}
