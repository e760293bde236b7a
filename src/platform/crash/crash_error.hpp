#pragma once

namespace tarnovel::platform {

// Why the crash-report client could not start; written to the log by its description.
enum class CrashError {
    malformedAddress,    // the reporting address is not scheme://key@host/project
    insecureAddress,     // not https (plain http is accepted for loopback addresses only)
    unsupportedOption,   // an option asks for instrumentation this client does not have
    cannotStore,         // the folder of unsent reports cannot be created
    alreadyRunning,      // another client of this process holds the crash handlers
};

const char* describe(CrashError error);

}  // namespace tarnovel::platform
