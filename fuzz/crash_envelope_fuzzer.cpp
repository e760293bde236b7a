// A file in the crash-report queue's folder, read back as the sender reads it: listed, read
// within the bound (or dropped), and its envelope header parsed.
#include "fuzz_folder.hpp"

#include "platform/crash/crash_envelope.hpp"
#include "platform/crash/envelope_queue.hpp"
#include "platform/log/system_log.hpp"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnovel::platform;
    tarnovel::SystemLog::ScopedSink quiet([](std::string_view) {});
    static const auto folder = [] {
        const auto path = tarnovel::fuzz::FuzzFolder::shared().path() / "envelopes";
        EnvelopeQueue(path, 30).prepare();
        return path;
    }();
    tarnovel::fuzz::FuzzFolder::shared().write("envelopes/0000000000000001-0000-00.envelope", data, size);
    EnvelopeQueue queue(folder, 30);
    for (const auto& file : queue.pending()) {
        if (const auto envelope = EnvelopeQueue::read(file)) {
            (void)CrashEnvelope::eventId(*envelope);
            if (envelope->size() > EnvelopeQueue::maxEnvelopeBytes) __builtin_trap();
        } else if (size <= EnvelopeQueue::maxEnvelopeBytes) {
            __builtin_trap();  // a regular file within the bound is always read
        }
        EnvelopeQueue::remove(file);
    }
    return 0;
}
