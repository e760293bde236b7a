/*
 * Adapts a ModelStore to the ModelStateFeed interface and forwards the ready and support
 * directories to it; it holds only a reference, so the store must outlive the feed.
 */
#pragma once

#include "models/model_state_feed.hpp"
#include "models/model_store.hpp"

namespace tarnovel {

// The model store seen through its state feed.
class ModelStoreFeed final : public ModelStateFeed {
public:
    explicit ModelStoreFeed(ModelStore& store) : store_(store) {}

    std::unique_ptr<Subscription> observe(Observer observer) override;
    std::optional<std::filesystem::path> readyDirectory() const override { return store_.readyDirectory(); }
    std::filesystem::path supportDirectory() const override { return store_.locations().supportDirectory; }

private:
    ModelStore& store_;
};

}  // namespace tarnovel
