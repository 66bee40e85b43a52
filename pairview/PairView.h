// TfrmPair: the window that shows what differs inside a pair of files, side by side (or one file
// alone when it has no counterpart). It reads only; the diff runs on a worker thread.
#pragma once

#include "pairview/PairPane.h"

#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace pairview {

struct TPairJob;

// Above these a text diff is asked for first; the binary view is offered instead.
struct TLargeLimits {
    std::uint64_t Bytes = 1ull << 30; // per side
    std::uint64_t Lines = 20'000'000;
};

class TfrmPair : public QWidget {
    Q_OBJECT
public:
    // `source` and `destination` are full paths; an empty one has no column (a one-sided view).
    TfrmPair(const platform::NativeString& source, const platform::NativeString& destination, QWidget* parent = nullptr);
    ~TfrmPair() override;

    TPairPane& Pane() const { return *pane_; }
    const TPairData& Data() const { return *data_; }
    bool Working() const { return job_ != nullptr; }
    // Whether the lines are on the screen (the index is built; the marks may still be coming).
    bool LinesShown() const { return indexShown_; }
    // Waits for the running diff and takes its result (tests).
    void WaitForDiff();
    void NextDifference();
    void PreviousDifference();
    void Reload();
    void Cancel();
    // The count shown in the header; -1 while the diff is not done.
    std::int64_t DifferenceTotal() const { return differences_; }
    // Whether a file has changed since it was read (the reload bar is up).
    bool ChangedBarShown() const;
    // Looks whether a file changed on disk (a timer does it every second) and shows the bar.
    void CheckDisk();
    // How a question about a large file is answered (tests set it; otherwise a box asks).
    enum class TLargeAnswer : std::uint8_t { Ask, Text, Binary, Cancel };
    static TLargeAnswer LargeAnswerForTests;
    static TLargeLimits Limits;
    // Called on the worker thread as it starts (tests hold it there).
    static std::function<void()> WorkerStartForTests;

    void ApplyLanguageTexts();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::uint64_t OpenSides();
    void Load();
    void ShowHeader();
    void StartDiff(bool allowLarge);
    void Poll();
    void TakeResult();
    bool AskLarge(bool& binary);
    QString SideHeader(int side) const;

    platform::NativeString paths_[2];
    std::shared_ptr<TPairData> data_;
    std::shared_ptr<TPairJob> job_;
    bool indexShown_ = false;
    std::int64_t differences_ = -1;
    QString status_; // what the last diff ended with, when not a count

    QLabel* header_[2];
    QLabel* count_;
    QPushButton *butPrev_, *butNext_, *butCopy_, *butCancel_, *butReload_;
    QCheckBox *chkWhiteSpace_, *chkLineEndings_;
    QProgressBar* progress_;
    QFrame* changedBar_;
    QLabel* changedText_;
    TPairPane* pane_;
    TChangeMap* map_;
    QTimer* poll_;
    QTimer* diskCheck_;
};

} // namespace pairview
