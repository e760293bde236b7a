#pragma once

#include <stdexcept>
#include <string>

namespace tarnovel::platform {

// The one error type of the archive reader. The kind tells which stage failed, so the caller
// can turn the failures of opening each stage into its own texts and pass the rest on.
class ArchiveError final : public std::runtime_error {
public:
    enum class Kind {
        cannotOpen,    // the archive file cannot be opened
        notReadable,   // not a raw or compressed archive stream, or an unknown algorithm
        cannotDecode,  // the decompressed bytes do not start with an entry header
        cannotWrite,   // the destination folder cannot be opened, or a file cannot be written
        corrupt,       // a malformed header, chunk or payload
        truncated,     // the stream ends inside a header, chunk or blob
        refused,       // an entry that is not extracted: a link, an absolute path, "..", ...
        stopped,       // the caller asked to stop
    };

    // `systemError`: the errno behind a cannotWrite (ENOSPC for a full disk), 0 otherwise.
    ArchiveError(Kind kind, const std::string& message, int systemError = 0);
    Kind kind() const noexcept { return kind_; }
    int systemError() const noexcept { return systemError_; }

private:
    Kind kind_;
    int systemError_;
};

}  // namespace tarnovel::platform
