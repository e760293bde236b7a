#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tarnovel {

// The spelling variant of the language. Outside the program a variant is its raw value.
enum class BCSVariant { ijekavica, ekavica };

namespace BCSVariants {

// Every variant, in order.
inline constexpr std::array<BCSVariant, 2> all{BCSVariant::ijekavica, BCSVariant::ekavica};
// The variants offered to the user; ekavica works end to end but is not offered.
inline constexpr std::array<BCSVariant, 1> selectable{BCSVariant::ijekavica};

// "ije" or "eka".
std::string_view rawValue(BCSVariant variant);
// None for any string that is not exactly a raw value.
std::optional<BCSVariant> fromRawValue(std::string_view raw);
// The display name: "Ijekavica" or "Ekavica".
std::string_view label(BCSVariant variant);

}  // namespace BCSVariants
}  // namespace tarnovel
