#pragma once

#include "platform/a11y/accessibility.hpp"

#include <chrono>
#include <memory>

namespace tarnovel::platform {

// The accessibility interface over AT-SPI. Every call waits at most `callTimeout` for the
// application; after the first call that times out, the element answers nothing more, so a
// capture waits for one timeout at most. Main thread only.
class AtspiAccessibility final : public Accessibility {
public:
    // A browser's first answers after it starts, while it builds what it shows the bus, took
    // up to half a second on a busy machine; a hung application costs this once.
    static constexpr std::chrono::milliseconds callTimeout{1000};
    // How many elements the search for the focused one looks at before it gives up.
    static constexpr int searchLimit = 4000;

    AtspiAccessibility();
    ~AtspiAccessibility() override;
    AtspiAccessibility(const AtspiAccessibility&) = delete;
    AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

    std::unique_ptr<AccessibleElement> focusedElement(const ActiveWindow& window) override;
    bool stoppedAnswering() const override;

    class Conversation;  // the questions of one lookup, in the implementation

private:
    bool ready_ = false;
    std::shared_ptr<Conversation> last_;
};

}  // namespace tarnovel::platform
