#pragma once

#include <string>
#include <string_view>

// Carrying the letter case of a typed word onto a replacement spelling.
namespace tarnovel::CasePreserver {

// `to` with the case pattern of `original`: lower case, all capitals or a capital first
// letter are carried over; a mixed pattern ('zEna', 'McDonald') or none at all leaves `to`
// exactly as given. A typed word that differs from `to` only in letter case ('BiH' for
// 'bih', 'iPhone' for 'iphone') comes back as typed: it needs no other letter.
std::string apply(std::string_view original, std::string_view to);

}  // namespace tarnovel::CasePreserver
