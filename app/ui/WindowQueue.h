// Work handed from any thread to the window's thread through Qt's event queue: the one way the update job,
// the timers and the device monitor reach the widgets.
#pragma once

#include <functional>

class QObject;

// Queues work to run on receiver's thread from its event loop, after what was queued before it. Any thread;
// does not wait. When receiver is destroyed first, work never runs (Qt drops a destroyed object's queued
// calls); work itself must hold whatever it uses beyond receiver.
void WindowQueue_post(QObject *receiver, std::function<void()> work);
