#include "app/FileActionRunner.h"

#include "app/PathText.h"
#include "i18n/DisplayText.h"
#include "i18n/Format.h"
#include "i18n/Global.h"
#include "engine/FileActionExecutor.h"
#include "platform/Thread.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <iterator>

namespace {

constexpr int kTextCopyFailed = 602, kTextDeleteFailed = 603, kTextContinue = 604, kTextCancel = 605,
              kTextFailedTitle = 606, kTextCopyingTitle = 610, kTextDeletingTitle = 611, kTextCopying = 612,
              kTextDeleting = 613, kTextFiles = 614, kTextBytes = 615, kTextRunStopped = 616,
              kTextTrashingTitle = 867, kTextTrashing = 868, kTextTrashFailed = 869, kTextNoThread = 940,
              kTextCannotStart = 941;

// The texts of a run: those of a copy, a delete, or a delete that moves the files to the trash.
struct TRunTexts {
    int Title, Current, Failed;
};

TRunTexts RunTexts(const TFileActionJob& job) {
    if (job.Action == TFileAction::Copy) return {kTextCopyingTitle, kTextCopying, kTextCopyFailed};
    if (job.UseTrash) return {kTextTrashingTitle, kTextTrashing, kTextTrashFailed};
    return {kTextDeletingTitle, kTextDeleting, kTextDeleteFailed};
}


TNumberSeparators LocaleSeparators() {
    const QLocale locale;
    return TNumberSeparators{locale.groupSeparator().toStdString(), locale.decimalPoint().toStdString()};
}

std::string DisplayName(const NativeString& path) { return PathText(path).toStdString(); }

// The bar's steps: its value is the share of the work done, so that sizes beyond int fit.
constexpr int kBarSteps = 10000;

int BarValue(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 0;
    return static_cast<int>(static_cast<double>(std::min(done, total)) / static_cast<double>(total) * kBarSteps);
}

// Places the window `box` (not shown yet) just below `anchor`, or above it where the screen has
// no room below, so that neither covers the other's buttons; where neither fits, the window
// manager places it.
void PlaceBeside(QWidget* box, const QWidget* anchor) {
    constexpr int kGap = 8;
    box->adjustSize();
    const QRect frame = anchor->frameGeometry();
    const QRect inner = anchor->geometry();
    // The box's frame is taken to be as wide as the anchor's.
    const QSize outer = box->size() + QSize(frame.width() - inner.width(), frame.height() - inner.height());
    const QRect screen = anchor->screen()->availableGeometry();
    int y = frame.bottom() + 1 + kGap;
    if (y + outer.height() > screen.bottom() + 1) y = frame.top() - kGap - outer.height();
    if (y < screen.top()) return;
    const int x = std::clamp(frame.center().x() - outer.width() / 2, screen.left(),
                             std::max(screen.left(), screen.right() + 1 - outer.width()));
    box->move(x, y); // a window's position is that of its frame
}

} // namespace

TFileActionRunner::TFileActionRunner(TResultListAccess& lists, QWidget* window)
    : QObject(window), lists_(lists), window_(window) {
    // Without a thread now, the first run tries again.
    StartWorker();
}

bool TFileActionRunner::StartWorker() {
    return worker_.joinable() || platform::StartThread(worker_, [this] { WorkerLoop(); });
}

TFileActionRunner::~TFileActionRunner() {
    cancel_.store(true);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
    if (run_) QApplication::restoreOverrideCursor();
}

void TFileActionRunner::Start(const TFileActionJob& job, bool silent) {
    if (run_) return;
    if (!StartWorker()) {
        QMessageBox::warning(window_, DisplayText(kTextFailedTitle),
                             DisplayText(FormatText(LangText(kTextCannotStart), {LangText(kTextNoThread)})));
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    run_ = std::make_unique<TFileActionRun>(lists_, job);
    runJob_ = std::make_shared<const TFileActionJob>(job);
    ++generation_;
    quiet_ = silent && job.Action == TFileAction::Copy;
    cancel_.store(false);
    bytesCopied_.store(0);
    inFlight_.clear();
    answers_.clear();
    copyNotes_.clear();
    if (!quiet_) {
        progress_ = new QProgressDialog(window_);
        progress_->setWindowTitle(DisplayText(RunTexts(job).Title));
        progress_->setCancelButtonText(DisplayText(kTextCancel));
        progress_->setWindowModality(Qt::WindowModal);
        progress_->setMinimumDuration(ProgressDelay);
        progress_->setAutoClose(false);
        progress_->setAutoReset(false);
        progress_->setRange(0, kBarSteps);
        progress_->setValue(0);
        connect(progress_, &QProgressDialog::canceled, this, &TFileActionRunner::Cancel);
    }
    // Ten times a second: the answers that wait for a fuller batch (while a large file is being
    // copied, say) reach the lists, and the progress shows.
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(100);
    connect(progressTimer_, &QTimer::timeout, this, [this] {
        DrainResults();
        UpdateProgress();
    });
    progressTimer_->start();
    Feed();
}

// Hands the worker the next files up to the lookahead; ends the run when nothing is left.
void TFileActionRunner::Feed() {
    bool added = false;
    while (!cancel_.load() && inFlight_.size() < std::max<std::size_t>(Lookahead, 1)) {
        std::optional<TFileActionRun::TStep> step = run_->Next();
        if (!step) break;
        inFlight_.push_back(*step);
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(*step), runJob_, run_->Job().Action, run_->Job().UseTrash, !quiet_, generation_});
        added = true;
    }
    if (added) wake_.notify_one();
    if (inFlight_.empty()) Finish();
}

void TFileActionRunner::WorkerLoop() {
    // The operations of the run at hand, through the trees of its roots: the same sequence as
    // the command line's runs. Copies complete up to their rename wait in it and are put in
    // place together, with one flush to disk for all of them: before the worker waits, before
    // any other outcome, and when the batch is full. The folders it resolved are kept while
    // files keep coming and let go whenever the worker waits, so that no folder is held open
    // (a drive kept from being unplugged) while nothing runs.
    std::unique_ptr<TFileOpSequence> operations;
    unsigned operationsOf = 0;

    // Hands an outcome to the window. After a failure that the user is asked about, the worker
    // waits here for the answer: nothing after it is done meanwhile, the copies that the batch
    // gave up and makes again included.
    auto answer = [this, &operations](unsigned generation, platform::TFileOpResult result, bool pauseOnFailure) {
        constexpr std::size_t kBatch = 32;
        constexpr auto kLatency = std::chrono::milliseconds(20);
        bool post = false;
        std::unique_lock lock(mutex_);
        if (!result.Ok() && result.Status != platform::TFileOpStatus::Cancelled && pauseOnFailure)
            paused_ = true; // until the user has answered
        results_.emplace_back(generation, std::move(result));
        const auto now = std::chrono::steady_clock::now();
        if (!drainPosted_ && (results_.size() >= kBatch || queue_.empty() || paused_ || now - lastPost_ >= kLatency)) {
            drainPosted_ = true;
            lastPost_ = now;
            post = true;
        }
        if (post) QMetaObject::invokeMethod(this, &TFileActionRunner::DrainResults, Qt::QueuedConnection);
        if (!paused_) return;
        // No folder is held open while the question waits (nothing of the sequence is waiting
        // to be put in place when it hands on an outcome).
        lock.unlock();
        operations->LetGo();
        lock.lock();
        wake_.wait(lock, [this] { return stopping_ || !paused_; });
    };

    for (;;) {
        TJob job;
        {
            std::unique_lock lock(mutex_);
            if (queue_.empty() || paused_) {
                lock.unlock();
                if (operations) operations->LetGo();
                lock.lock();
            }
            wake_.wait(lock, [this] { return stopping_ || (!paused_ && !queue_.empty()); });
            if (stopping_) return; // copies still waiting are given up, their targets untouched
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        if (!operations || operationsOf != job.Generation) {
            if (operations) operations->Flush();
            operations = std::make_unique<TFileOpSequence>(*job.Run);
            operationsOf = job.Generation;
        }
        const unsigned generation = job.Generation;
        const bool pause = job.PauseOnFailure;
        if (cancel_.load()) {
            platform::TFileOpResult result;
            result.Status = platform::TFileOpStatus::Cancelled; // never started
            result.Error = ECANCELED;
            operations->Flush(); // the answers of the copies before this one go first
            answer(generation, std::move(result), pause);
        } else if (job.Action == TFileAction::Copy) {
            platform::TCopyOptions options;
            options.Cancel = &cancel_;
            options.ChunkBytes = ChunkBytes;
            options.FaultHook = CopyFaultHook;
            // The bytes this copy adds: the batch reports a small copy's once it is written,
            // after the copies added later may have begun; a copy that fails takes them back.
            auto reported = std::make_shared<std::uint64_t>(0);
            options.Progress = [this, reported](std::uint64_t bytes) {
                bytesCopied_.fetch_add(bytes - *reported, std::memory_order_relaxed);
                *reported = bytes;
            };
            const bool waits = operations->Copy(job.Step, std::move(options),
                                                [&answer, reported, generation, pause, this](platform::TFileOpResult r) {
                                                    if (!r.Ok()) {
                                                        bytesCopied_.fetch_sub(*reported, std::memory_order_relaxed);
                                                        *reported = 0;
                                                    }
                                                    answer(generation, std::move(r), pause);
                                                });
            if (waits) {
                bool more = false;
                {
                    std::lock_guard lock(mutex_);
                    more = !queue_.empty() && !paused_;
                }
                if (!more || cancel_.load()) operations->Flush();
            }
        } else {
            operations->Delete(job.Step, job.UseTrash, [&answer, generation, pause](platform::TFileOpResult r) {
                answer(generation, std::move(r), pause);
            });
        }
    }
}

void TFileActionRunner::DrainResults() {
    {
        std::lock_guard lock(mutex_);
        std::move(results_.begin(), results_.end(), std::back_inserter(answers_));
        results_.clear();
        drainPosted_ = false;
    }
    while (!failure_ && !answers_.empty()) {
        const auto [generation, result] = std::move(answers_.front());
        answers_.pop_front();
        StepDone(generation, result);
    }
}

void TFileActionRunner::Resume() {
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
    }
    wake_.notify_one();
}

void TFileActionRunner::Cancel() {
    cancel_.store(true);
    if (question_) question_->reject(); // answered: Cancel
}

void TFileActionRunner::StepDone(unsigned generation, const platform::TFileOpResult& result) {
    if (!run_ || generation != generation_ || inFlight_.empty()) return;
    const TFileActionRun::TStep step = std::move(inFlight_.front());
    inFlight_.pop_front();
    const bool failed = !result.Ok() && result.Status != platform::TFileOpStatus::Cancelled;
    if (failed && result.Step == platform::TFileOpStep::CheckRoot) {
        StopAtChangedRoot(result);
        return;
    }
    if (failed && !quiet_) {
        Ask(step, result);
        return;
    }
    Proceed(result);
}

// A root's path no longer names the folder that was compared: the run ends (the worker's
// sequence does nothing more below that root), and the window says why, silent copies too.
void TFileActionRunner::StopAtChangedRoot(const platform::TFileOpResult& result) {
    run_->Done(result);
    cancel_.store(true);
    inFlight_.clear();
    const QString message = DisplayText(FormatText(LangText(kTextRunStopped), {result.Reason}));
    Finish();
    auto* box = new QMessageBox(QMessageBox::Warning, DisplayText(kTextFailedTitle), message, QMessageBox::Ok, window_);
    box->setObjectName(QStringLiteral("FileActionStopped"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->show();
}

void TFileActionRunner::KeepNote(const platform::TFileOpResult& result) {
    if (!result.Ok() || result.Note.empty()) return;
    const auto same = std::find_if(copyNotes_.begin(), copyNotes_.end(),
                                   [&](const TCopyNote& note) { return note.Text == result.Note; });
    if (same != copyNotes_.end())
        ++same->Copies;
    else
        copyNotes_.push_back({result.Note, 1});
}

void TFileActionRunner::Proceed(const platform::TFileOpResult& result) {
    KeepNote(result);
    run_->Done(result);
    if (result.Status == platform::TFileOpStatus::Cancelled || (cancel_.load() && run_->Ended())) {
        // What the worker still holds never runs; its answers are dropped with the run.
        inFlight_.clear();
        cancel_.store(true);
        Finish();
        return;
    }
    Feed();
}

// The question belongs to the progress dialog: it stands above it, beside it on the screen, and has
// the focus, while the dialog's Cancel stays usable and answers it. The main window stays blocked
// by the progress dialog, which shows now if its delay has not passed yet.
void TFileActionRunner::Ask(const TFileActionRun::TStep& step, const platform::TFileOpResult& result) {
    failure_ = TFailure{step.Path, result};
    const QString message =
        DisplayText(FormatText(LangText(RunTexts(run_->Job()).Failed), {DisplayName(step.Path), result.Reason}));
    if (AskToContinue) {
        Answered(AskToContinue(message));
        return;
    }
    UpdateProgress();
    progress_->show();
    question_ = new QMessageBox(QMessageBox::Warning, DisplayText(kTextFailedTitle), message, QMessageBox::NoButton,
                                progress_);
    question_->setObjectName(QStringLiteral("FileActionFailed"));
    question_->setWindowModality(Qt::NonModal); // a message box blocks every other window by default
    QPushButton* goOn = question_->addButton(DisplayText(kTextContinue), QMessageBox::AcceptRole);
    question_->addButton(DisplayText(kTextCancel), QMessageBox::RejectRole);
    question_->setDefaultButton(goOn);
    connect(question_, &QMessageBox::finished, this, [this, goOn] {
        if (question_) Answered(question_->clickedButton() == goOn);
    });
    PlaceBeside(question_, progress_);
    question_->show();
    question_->raise();
    question_->activateWindow();
}

void TFileActionRunner::Answered(bool goOn) {
    if (question_) {
        question_->deleteLater();
        question_ = nullptr;
    }
    if (!failure_) return;
    if (!goOn) cancel_.store(true);
    const platform::TFileOpResult result = std::move(failure_->Result);
    failure_.reset();
    Resume();
    Proceed(result);
    // The answers that came meanwhile.
    if (run_) QMetaObject::invokeMethod(this, &TFileActionRunner::DrainResults, Qt::QueuedConnection);
}

// Copies: the bar follows the bytes, within a file too, with the files in the text beside them;
// deletes: the files.
void TFileActionRunner::UpdateProgress() {
    if (!progress_ || !run_ || progress_->wasCanceled()) return;
    const bool copy = run_->Job().Action == TFileAction::Copy;
    const TNumberSeparators separators = LocaleSeparators();
    QString label;
    // While a failure is asked about, the file it concerns; else the file at hand.
    const NativeString* path = failure_ ? &failure_->Path : inFlight_.empty() ? nullptr : &inFlight_.front().Path;
    if (path)
        label = DisplayText(FormatText(LangText(RunTexts(run_->Job()).Current), {DisplayName(*path)})) + '\n';
    const auto done = static_cast<std::int64_t>(run_->FilesDone());
    const auto total = static_cast<std::int64_t>(run_->WorkTotal());
    const std::uint64_t bytes = bytesCopied_.load(std::memory_order_relaxed);
    const bool byBytes = copy && run_->WorkBytes() > 0;
    if (copy)
        label += DisplayText(FormatText(LangText(kTextBytes), {static_cast<double>(bytes), static_cast<double>(run_->WorkBytes())},
                                        separators)) +
                 '\n';
    label += DisplayText(FormatText(LangText(kTextFiles), {done, total}, separators));
    progress_->setLabelText(label);
    progress_->setValue(byBytes ? BarValue(bytes, run_->WorkBytes())
                                : BarValue(static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(total)));
}

void TFileActionRunner::Finish() {
    if (!run_) return;
    {
        // Whatever is still queued belongs to this run: it never runs.
        std::lock_guard lock(mutex_);
        queue_.clear();
        paused_ = false;
    }
    wake_.notify_one(); // a worker that waits for an answer goes on
    answers_.clear();
    failure_.reset();
    if (question_) {
        question_->hide();
        question_->deleteLater();
        question_ = nullptr;
    }
    if (progressTimer_) {
        progressTimer_->stop();
        progressTimer_->deleteLater();
        progressTimer_ = nullptr;
    }
    if (progress_) {
        progress_->close();
        progress_->deleteLater();
        progress_ = nullptr;
    }
    run_.reset();
    QApplication::restoreOverrideCursor();
    emit Finished();
}
