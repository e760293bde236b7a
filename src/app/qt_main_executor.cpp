/*
 * Runs posted tasks on a QObject's thread through queued invokeMethod calls. The QPointer becomes
 * null when that object is destroyed, and post() then returns without running the task.
 */
#include "app/qt_main_executor.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

namespace tarnovel {

// If no application object exists at construction time, the context stays null and every post is
// dropped.
QtMainExecutor::QtMainExecutor(QObject* context)
    : context_(context != nullptr ? context : QCoreApplication::instance()) {}

void QtMainExecutor::post(std::function<void()> task) {
    QObject* context = context_.data();
    if (context == nullptr) return;
    QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}

}  // namespace tarnovel
