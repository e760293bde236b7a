#pragma once

#include <QObject>
#include <QPointer>

#include "engine/main_executor.hpp"

namespace tarnovel {

// The engine's main-thread executor over Qt's event loop: a posted task runs as a queued
// call on the thread of `context` (the application object by default), in posting order.
// Tasks posted after `context` is gone are dropped.
class QtMainExecutor final : public MainExecutor {
public:
    explicit QtMainExecutor(QObject* context = nullptr);
    void post(std::function<void()> task) override;

private:
    QPointer<QObject> context_;
};

}  // namespace tarnovel
