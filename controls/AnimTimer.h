// TKvoAnimTimer: the timer that drives a button's animation frames.
#pragma once

#include <QObject>

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>

// Raised when the system has no timer left to give.
class EOutOfResources : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Runs while it is enabled, has an interval other than 0 and has an OnTimer handler; every
// change of the three stops it and starts it afresh when all three hold.
class TKvoAnimTimer : public QObject {
  public:
    explicit TKvoAnimTimer(QObject* parent = nullptr);
    ~TKvoAnimTimer() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // Milliseconds between two ticks.
    std::uint32_t Interval() const { return interval_; }
    void SetInterval(std::uint32_t interval);
    void SetOnTimer(std::function<void()> handler);
    const std::function<void()>& OnTimer() const { return onTimer_; }

    // Where an exception thrown by OnTimer goes; by default it is written to the log.
    std::function<void(std::exception_ptr)> OnException;

    bool Running() const { return timerId_ != 0; }
    // The id of the running system timer, 0 when stopped.
    int TimerId() const { return timerId_; }

  protected:
    void timerEvent(QTimerEvent* event) override;

  private:
    void UpdateTimer();

    bool enabled_ = false;
    std::uint32_t interval_ = 1000;
    std::function<void()> onTimer_;
    int timerId_ = 0;
};
