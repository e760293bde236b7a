// Version comparison is an order: three versions from the input (split at newlines) compare
// the same way round from either side, each equals itself, and the order is transitive.
#include "platform/update/version_comparison.hpp"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tarnovel::platform::compareVersions;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::string_view v[3];
    for (auto& part : v) {
        const auto end = rest.find('\n');
        part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    auto sign = [](int c) { return (c > 0) - (c < 0); };
    for (const auto& a : v) {
        if (compareVersions(a, a) != 0) __builtin_trap();
        for (const auto& b : v)
            if (sign(compareVersions(a, b)) != -sign(compareVersions(b, a))) __builtin_trap();
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                if (compareVersions(v[i], v[j]) <= 0 && compareVersions(v[j], v[k]) <= 0 &&
                    compareVersions(v[i], v[k]) > 0)
                    __builtin_trap();
    return 0;
}
