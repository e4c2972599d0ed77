#include "ui/handover.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <exception>

namespace TOVLensController {

bool RunOnThreadOf(const QObject* context, const std::function<void()>& work) {
    if (QThread::currentThread() == context->thread()) {
        work();
        return true;
    }
    // A blocking hand-over: Qt releases the waiting caller when the posted
    // call runs, and also when `context` is destroyed before it ran.
    std::exception_ptr failure;
    const bool handedOver = QMetaObject::invokeMethod(
        const_cast<QObject*>(context),
        [&]() {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure) std::rethrow_exception(failure);
    return handedOver;
}

}  // namespace TOVLensController
