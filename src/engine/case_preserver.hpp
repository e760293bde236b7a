#pragma once

#include <string>
#include <string_view>

// Carrying the letter case of a typed word onto a replacement spelling.
namespace tarnovel::CasePreserver {

// `to` with the case pattern of `original`: lower case, all capitals or a capital first
// letter are carried over; a mixed pattern ('zEna', 'McDonald') or none at all leaves `to`
// exactly as given.
std::string apply(std::string_view original, std::string_view to);

}  // namespace tarnovel::CasePreserver
