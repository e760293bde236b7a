#pragma once

#include <functional>
#include <optional>

namespace tarnovel::platform {

// How a text element's selection lies in it: whether it starts at the element's start or ends
// at its end, and whether the element is one block of a longer text (a document's paragraph).
struct SelectionReach {
    bool fromStart = false;
    bool toEnd = false;
    bool textBlock = false;
};

// What the element beside one edge of the selection shows.
enum class Neighbour {
    absent,      // there is none: the first or last of its container
    withoutText, // it shows no text (a table, an image)
    unselected,  // it shows text with nothing selected
    selected,    // it shows a selection of its own
    unknown,     // it did not answer
};

// Whether the selection read from one element is all of the selection. A document shows each
// paragraph on its own, and a selection across paragraphs gives each its own part, so a
// selection that reaches an edge may go on beside it. `beside` is asked only for an edge the
// selection reaches, with -1 for the element before it and +1 for the one after. None when it
// cannot be known.
std::optional<bool> selectionIsWhole(const SelectionReach& reach, const std::function<Neighbour(int step)>& beside);

}  // namespace tarnovel::platform
