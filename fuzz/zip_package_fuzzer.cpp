// ZIP packages from the clipboard: reading never fails other than with a ZipError, and what
// reads back is what a rewrite gives back.
#include "platform/archive/zip_package.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnovel::platform;
    const auto read = readZip({reinterpret_cast<const char*>(data), size});
    const auto* members = std::get_if<std::vector<ZipMember>>(&read);
    if (!members) return 0;
    std::size_t total = 0;
    for (const ZipMember& member : *members) total += member.data.size();
    if (members->size() > maxZipMembers || total > maxZipUncompressedBytes) std::abort();
    const auto reread = readZip(writeZip(*members));
    const auto* rewritten = std::get_if<std::vector<ZipMember>>(&reread);
    if (!rewritten || *rewritten != *members) std::abort();
    return 0;
}
