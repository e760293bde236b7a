#include "platform/a11y/atspi_accessibility.hpp"

namespace tarnovel::platform {

AtspiAccessibility::AtspiAccessibility() = default;
AtspiAccessibility::~AtspiAccessibility() = default;

std::unique_ptr<AccessibleElement> AtspiAccessibility::focusedElement(const ActiveWindow&) { return nullptr; }

}  // namespace tarnovel::platform
