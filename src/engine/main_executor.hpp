#pragma once

#include <functional>

namespace tarnovel {

// Runs work on the main thread. Asynchronous steps of the engine post their continuations
// here instead of blocking or spinning a nested event loop. The application's executor
// posts into Qt's event loop; the command-line tool and the tests turn a `RunLoop`.
class MainExecutor {
public:
    virtual ~MainExecutor() = default;
    // Callable from any thread; `task` runs later on the main thread, in posting order.
    virtual void post(std::function<void()> task) = 0;
};

}  // namespace tarnovel
