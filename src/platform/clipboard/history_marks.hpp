#pragma once

#include <array>

namespace tarnovel::platform {

// A type that tells clipboard managers to keep an item out of their history, with its data.
struct HistoryMark {
    const char* type;
    const char* value;
};

// The password managers' hint (KDE's), the first of the marks.
inline constexpr const char* historyHintType = "x-kde-passwordManagerHint";
inline constexpr const char* historyHintValue = "secret";
// The marks on transient text, each honoured by some manager: the hint above, and the
// hidden-item type, the only mark CopyQ 6.4 honours. xfce4-clipman 1.6, GPaste 43 and
// Parcellite 1.2 honour none of the marks tried.
inline constexpr std::array<HistoryMark, 2> historyMarks{{
    {historyHintType, historyHintValue},
    {"application/x-copyq-hidden", "1"},
}};

}  // namespace tarnovel::platform
