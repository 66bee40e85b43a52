// The main window's side of the version check: starts it, puts its status text into panel 0 of
// the status bar, and asks with a dialog when a server or proxy wants a user name and password.
#pragma once

#include <atomic>
#include <memory>

class TfrmMain;
class TVerThread;

class TVersionCheck {
public:
    // Starts the check in the background; the window must outlive this object.
    explicit TVersionCheck(TfrmMain& window);
    // Cancels the check: nothing reaches the window afterwards, and nothing waits for the download.
    ~TVersionCheck();
    TVersionCheck(const TVersionCheck&) = delete;
    TVersionCheck& operator=(const TVersionCheck&) = delete;

    // True once the check's thread has ended, whatever it found. What it handed to the window
    // before is queued by then.
    bool Ended() const { return ended_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> ended_;
    std::unique_ptr<TVerThread> thread_;
};
