/*
 * Keeps one Qt timer in step with three settings. Each setter stores its value and calls
 * UpdateTimer, which stops the running timer and starts a new one if the settings allow it, so a
 * change also begins the current interval afresh. Ticks pass through timerEvent to the handler,
 * and what the handler throws goes to OnException instead of into Qt's event loop.
 */
#include "controls/AnimTimer.h"

#include <QDebug>
#include <QTimerEvent>

#include <algorithm>
#include <climits>

TKvoAnimTimer::TKvoAnimTimer(QObject* parent) : QObject(parent) {
    OnException = [](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            qCritical("Animation timer handler failed: %s", ex.what());
        } catch (...) {
            qCritical("Animation timer handler failed");
        }
    };
}

TKvoAnimTimer::~TKvoAnimTimer() {
    if (timerId_ != 0) killTimer(timerId_);
}

void TKvoAnimTimer::SetEnabled(bool enabled) {
    enabled_ = enabled;
    UpdateTimer();
}

void TKvoAnimTimer::SetInterval(std::uint32_t interval) {
    interval_ = interval;
    UpdateTimer();
}

void TKvoAnimTimer::SetOnTimer(std::function<void()> handler) {
    onTimer_ = std::move(handler);
    UpdateTimer();
}

void TKvoAnimTimer::UpdateTimer() {
    if (timerId_ != 0) {
        killTimer(timerId_);
        timerId_ = 0;
    }
    if (interval_ == 0 || !enabled_ || !onTimer_) return;
    // startTimer takes an int, so a longer interval is held at INT_MAX; 3000000000 would otherwise
    // turn negative.
    const int ms = static_cast<int>(std::min<std::uint32_t>(interval_, INT_MAX));
    timerId_ = startTimer(ms);
    if (timerId_ == 0) throw EOutOfResources("Not enough timers available");
}

void TKvoAnimTimer::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timerId_ || !onTimer_) return;
    try {
        onTimer_();
    } catch (...) {
        if (OnException) OnException(std::current_exception());
    }
}
