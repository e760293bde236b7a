// Model archives: decoding and unpacking into a folder; nothing may land outside it.
#include "fuzz_folder.hpp"

#include "platform/archive/archive_decoder.hpp"
#include "platform/archive/archive_error.hpp"
#include "platform/archive/archive_extractor.hpp"
#include "platform/archive/decompression_stream.hpp"
#include "platform/archive/file_byte_stream.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    // The unpacking folder is removed and made again for every input, so files left by an earlier
    // input never reach the checks below.
    const fs::path inside = tarnovel::fuzz::FuzzFolder::shared().path() / "inside";
    fs::remove_all(inside);
    fs::create_directories(inside);
    const fs::path archive = tarnovel::fuzz::FuzzFolder::shared().write("input.aar", data, size);
    // Only an ArchiveError counts as a rejected archive; any other exception leaves the function
    // and libFuzzer reports it.
    try {
        // Each stage is built over the one before it, from the file's bytes to the extractor
        // rooted at inside.
        tarnovel::platform::FileByteStream file(archive);
        tarnovel::platform::DecompressionStream entries(file);
        tarnovel::platform::ArchiveDecoder decoder(entries);
        tarnovel::platform::ArchiveExtractor extractor(inside);
        extractor.extractAll(decoder);
    } catch (const tarnovel::platform::ArchiveError&) {
    }
    // The scratch folder holds only the input and the unpacking folder.
    for (const auto& entry : fs::directory_iterator(tarnovel::fuzz::FuzzFolder::shared().path())) {
        // An entry such as "../x" that lands beside input.aar shows up here.
        if (entry.path() != archive && entry.path() != inside) std::abort();
    }
    std::error_code ec;
    // The error_code overloads end the walk on an unreadable entry instead of throwing.
    for (auto it = fs::recursive_directory_iterator(inside, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_symlink()) std::abort();  // links are never created
    }
    return 0;
}
