#pragma once

// Turns SIGTERM, SIGINT and SIGHUP into a normal quit of the application's event loop, so that
// a logout or a terminal's Ctrl+C ends the program through its usual shutdown (session marked
// clean, defaults written, reports flushed) instead of looking like a crash at the next start.
namespace tarnovel::TerminationSignals {

// Needs the QCoreApplication; call once, on the main thread. False when the signals could not
// be taken over.
bool install();

}  // namespace tarnovel::TerminationSignals
