#include "platform/a11y/selection_extent.hpp"

namespace tarnovel::platform {

std::optional<bool> selectionIsWhole(const SelectionReach& reach, const std::function<Neighbour(int step)>& beside) {
    // A selection that ends inside the element on both sides is all there is.
    if (!reach.fromStart && !reach.toEnd) return true;
    for (const auto& [reaches, step] : {std::pair{reach.fromStart, -1}, std::pair{reach.toEnd, +1}}) {
        if (!reaches) continue;
        switch (beside(step)) {
            case Neighbour::selected: return false;
            case Neighbour::unknown: return std::nullopt;
            case Neighbour::unselected: break;
            // A lone field ends where its text ends; a block of a longer text with nothing beside
            // it that shows text (the first or last block shown, a table beside it) may go on.
            case Neighbour::absent:
            case Neighbour::withoutText:
                if (reach.textBlock) return std::nullopt;
                break;
        }
    }
    return true;
}

}  // namespace tarnovel::platform
