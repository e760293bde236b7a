#pragma once

#include <string_view>

namespace tarnovel::platform {

// Orders dotted version texts part by part: "1.10" is newer than "1.9", "1.2" equals "1.2.0",
// and a leading "v" ("v1.2") is not part of the version. A part is compared by its leading
// digits, then by what follows them, where a part with a suffix ("2-beta") comes before the
// plain number. Suffixes compare as people read them: runs of digits by their value
// ("beta10" after "beta9") and letters without regard to case ("Beta" after "alpha").
// Negative, zero or positive like strcmp; a total order.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace tarnovel::platform
