/*
 * Feeds the model store's state to observers: observe calls the observer once with the current
 * state, then again on each stateChanged signal, until the returned handle is destroyed.
 */
#include "models/model_store_feed.hpp"

#include <QObject>

namespace tarnovel {
namespace {

class Connection final : public ModelStateFeed::Subscription {
public:
    explicit Connection(QMetaObject::Connection connection) : connection_(connection) {}
    // Destroying the subscription disconnects, so the observer is not called after its owner drops
    // it.
    ~Connection() override { QObject::disconnect(connection_); }

private:
    QMetaObject::Connection connection_;
};

}  // namespace

std::unique_ptr<ModelStateFeed::Subscription> ModelStoreFeed::observe(Observer observer) {
    observer(store_.state());
    // The store signals on the main thread, where it lives.
    return std::make_unique<Connection>(
        QObject::connect(&store_, &ModelStore::stateChanged, &store_,
                         [observer = std::move(observer)](const ModelState& state) { observer(state); }));
}

}  // namespace tarnovel
