/*
 * Maps each spelling variant to its stored raw value and its display label. fromRawValue inverts
 * rawValue by scanning every variant, so only an exact, case-sensitive match succeeds.
 */
#include "engine/bcs_variant.hpp"

namespace tarnovel::BCSVariants {

std::string_view rawValue(BCSVariant variant) {
    switch (variant) {
        case BCSVariant::ijekavica: return "ije";
        case BCSVariant::ekavica: return "eka";
    }
    return {};
}

std::optional<BCSVariant> fromRawValue(std::string_view raw) {
    for (BCSVariant variant : all) {
        if (rawValue(variant) == raw) return variant;
    }
    return std::nullopt;
}

std::string_view label(BCSVariant variant) {
    switch (variant) {
        case BCSVariant::ijekavica: return "Ijekavica";
        case BCSVariant::ekavica: return "Ekavica";
    }
    return {};
}

}  // namespace tarnovel::BCSVariants
