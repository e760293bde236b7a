// "manifest.json" of an installed model, read at every start.
#include "models/model_manifest.hpp"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto manifest = tarnovel::ModelManifest::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (manifest) {
        // What the reader accepts, the writer writes so that it reads back the same (to the second).
        const auto again = tarnovel::ModelManifest::decode(manifest->encode());
        if (!again || again->version != manifest->version || again->sha256 != manifest->sha256 ||
            again->bytes != manifest->bytes)
            std::abort();
    }
    return 0;
}
