/*
 * Checks ModelStoreFeed over a ModelStore. Its observe call gives the callback the current state
 * at once, then every state the store sets, even one equal to the last, until the returned
 * subscription handle is reset. It also passes on the store's ready directory and support
 * directory.
 */
#include "models/model_store_feed.hpp"

#include "model_test_support.hpp"

namespace tarnovel {
namespace {

class ModelStoreFeedTest : public testing::ModelFolderTest {};

TEST_F(ModelStoreFeedTest, DeliversTheCurrentStateThenEveryStateSetUntilTheSubscriptionEnds) {
    ModelStore::Settings settings;
    settings.locations = at_;
    settings.downloadURL = "http://127.0.0.1:9/unused.aar";
    settings.expectedSHA256 = std::string(64, 'a');
    settings.availableCapacity = [] { return std::optional<std::int64_t>(1'000); };
    ModelStore store(settings);
    ModelStoreFeed feed(store);

    std::vector<ModelState> seen;
    auto subscription = feed.observe([&](const ModelState& state) { seen.push_back(state); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], ModelState::absent());
    EXPECT_EQ(feed.readyDirectory(), std::nullopt);

    store.refresh();  // sets the state again, equal as it is
    EXPECT_EQ(seen.size(), 2u);
    // Resetting the subscription handle stops delivery, so the second refresh adds nothing.
    subscription.reset();
    store.refresh();
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(feed.supportDirectory(), at_.supportDirectory);  // the store's own, not the default
}

}  // namespace
}  // namespace tarnovel
