// The crash marker left by a crashed run, turned into the report the next start sends, and
// envelopes read back from the queue.
#include "fuzz_folder.hpp"

#include "platform/crash/crash_envelope.hpp"
#include "platform/crash/crash_marker.hpp"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnovel::platform;
    const auto file = tarnovel::fuzz::FuzzFolder::shared().write("crash-marker", data, size);
    if (const auto record = CrashMarker::read(file)) {
        CrashEvent event;
        event.eventId = "0123456789abcdef0123456789abcdef";
        event.timestamp = record->time;
        event.release = record->release;
        event.level = CrashLevel::fatal;
        event.exception = CrashException{CrashMarker::signalName(record->signal), "crashed", "signalhandler", false,
                                         record->signal > 0 ? std::optional(record->signal) : std::nullopt};
        (void)CrashEnvelope::encode(event);
    }
    (void)CrashEnvelope::eventId(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
