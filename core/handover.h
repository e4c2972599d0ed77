#pragma once
// The one way work reaches the main thread (the core's, the window's) from
// another thread while the caller waits for it.
#include <functional>

class QObject;

namespace TOVLensController {

// Runs `work` on the thread of `context` and returns once it has run:
// directly when the caller is already there, otherwise handed over through
// that thread's event loop while the caller waits. An exception thrown by
// `work` reaches the caller on its own thread, never the event loop. When
// `context` goes away before the work ran, the caller is released and the
// work is dropped. False when the work could not be handed over at all.
bool RunOnThreadOf(const QObject* context, const std::function<void()>& work);

// Queues `work` to run on the thread of `context` and returns at once (also
// when the caller is there already: it runs from the event loop, after what
// was queued before it). Work queued by one thread runs in the order queued;
// it is dropped when `context` goes away first. False when it could not be
// queued.
bool PostToThreadOf(const QObject* context, std::function<void()> work);

}  // namespace TOVLensController
