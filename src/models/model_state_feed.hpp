#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "models/model_state.hpp"

namespace tarnovel {

// What the correction engine needs of the model store, without the store's event loop:
// its state as it changes, the installed model folder and the application folder.
class ModelStateFeed {
public:
    // Ends its observation when destroyed.
    class Subscription {
    public:
        virtual ~Subscription() = default;
    };
    using Observer = std::function<void(const ModelState& state)>;

    virtual ~ModelStateFeed() = default;

    // Calls `observer` with the current state at once, then with every state the store sets
    // (equal ones included), on the main thread, for as long as the subscription lives.
    virtual std::unique_ptr<Subscription> observe(Observer observer) = 0;
    // The installed model folder while the state is ready; none otherwise.
    virtual std::optional<std::filesystem::path> readyDirectory() const = 0;
    // The application folder, which holds "models".
    virtual std::filesystem::path supportDirectory() const = 0;
};

}  // namespace tarnovel
