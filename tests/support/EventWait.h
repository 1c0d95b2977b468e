#pragma once
// Waiting in a test for what a Qt event loop brings about: the thread's events are processed meanwhile.
// As in tests/support/Wait.h, the ceiling is a safety net (tests/support/Ceiling.h); a short one belongs
// only where the wait is meant to run out.
#include "tests/support/Ceiling.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

// Processes events until done() answers true; false when ms milliseconds passed first.
inline bool waitFor(const std::function<bool()> &done, int ms = kWaitCeilingMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Processes events for ms milliseconds.
inline void runEventsFor(int ms)
{
    waitFor([] { return false; }, ms);
}
