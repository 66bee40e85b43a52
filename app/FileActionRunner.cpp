#include "app/FileActionRunner.h"

#include "i18n/Format.h"
#include "i18n/Global.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

namespace {

constexpr int kTextCopyFailed = 602, kTextDeleteFailed = 603, kTextContinue = 604, kTextCancel = 605,
              kTextFailedTitle = 606, kTextCopyingTitle = 610, kTextDeletingTitle = 611, kTextCopying = 612,
              kTextDeleting = 613, kTextFiles = 614, kTextBytes = 615;

QString Text(const std::string& s) { return QString::fromStdString(s).replace(QLatin1String("\r\n"), QLatin1String("\n")); }

TNumberSeparators LocaleSeparators() {
    const QLocale locale;
    return TNumberSeparators{locale.groupSeparator().toStdString(), locale.decimalPoint().toStdString()};
}

std::string DisplayName(const NativeString& path) { return QFile::decodeName(path.c_str()).toStdString(); }

} // namespace

TFileActionRunner::TFileActionRunner(TResultListAccess& lists, QWidget* window)
    : QObject(window), lists_(lists), window_(window) {
    worker_ = std::thread([this] { WorkerLoop(); });
}

TFileActionRunner::~TFileActionRunner() {
    cancel_.store(true);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
    if (run_) QApplication::restoreOverrideCursor();
}

void TFileActionRunner::Start(const TFileActionJob& job, bool silent) {
    if (run_) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    run_ = std::make_unique<TFileActionRun>(lists_, job);
    quiet_ = silent && job.Action == TFileAction::Copy;
    cancel_.store(false);
    bytesBefore_ = 0;
    if (!quiet_) {
        const bool copy = job.Action == TFileAction::Copy;
        progress_ = new QProgressDialog(window_);
        progress_->setWindowTitle(Text(LangText(copy ? kTextCopyingTitle : kTextDeletingTitle)));
        progress_->setCancelButtonText(Text(LangText(kTextCancel)));
        progress_->setWindowModality(Qt::WindowModal);
        progress_->setMinimumDuration(ProgressDelay);
        progress_->setAutoClose(false);
        progress_->setAutoReset(false);
        progress_->setRange(0, static_cast<int>(std::min<std::size_t>(run_->WorkTotal(), INT32_MAX)));
        progress_->setValue(0);
        connect(progress_, &QProgressDialog::canceled, this, [this] { cancel_.store(true); });
        progressTimer_ = new QTimer(this);
        progressTimer_->setInterval(100);
        connect(progressTimer_, &QTimer::timeout, this, &TFileActionRunner::UpdateProgress);
        progressTimer_->start();
    }
    NextStep();
}

void TFileActionRunner::NextStep() {
    step_ = cancel_.load() ? std::nullopt : run_->Next();
    if (!step_) {
        Finish();
        return;
    }
    bytesOfFile_.store(0);
    UpdateProgress();
    {
        std::lock_guard lock(mutex_);
        pending_ = step_;
        pendingAction_ = run_->Job().Action;
    }
    wake_.notify_one();
}

void TFileActionRunner::WorkerLoop() {
    for (;;) {
        TFileActionRun::TStep step;
        TFileAction action;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
            if (stopping_) return;
            step = std::move(*pending_);
            pending_.reset();
            action = pendingAction_;
        }
        platform::TFileOpResult result;
        if (action == TFileAction::Copy) {
            platform::TCopyOptions options;
            options.Cancel = &cancel_;
            options.Progress = [this](std::uint64_t bytes) { bytesOfFile_.store(bytes, std::memory_order_relaxed); };
            result = platform::CopyOneFile(step.Path, step.Target, options);
        } else {
            result = platform::DeleteOneFile(step.Path);
        }
        QMetaObject::invokeMethod(this, [this, result] { StepDone(result); }, Qt::QueuedConnection);
    }
}

void TFileActionRunner::StepDone(const platform::TFileOpResult& result) {
    if (!run_ || !step_) return;
    const TFileActionRun::TStep step = *step_;
    const std::uint64_t size = lists_.IndexOf(run_->Job().List, step.Id) ? lists_.EntrySize(run_->Job().List, step.Id) : 0;
    if (!result.Ok() && result.Status != platform::TFileOpStatus::Cancelled && !ContinueAfter(step, result)) {
        cancel_.store(true);
    }
    run_->Done(result);
    if (result.Ok()) bytesBefore_ += size;
    NextStep();
}

bool TFileActionRunner::ContinueAfter(const TFileActionRun::TStep& step, const platform::TFileOpResult& result) {
    if (quiet_) return true;
    const bool copy = run_->Job().Action == TFileAction::Copy;
    const QString message = Text(FormatText(LangText(copy ? kTextCopyFailed : kTextDeleteFailed),
                                            {DisplayName(step.Path), result.Reason}));
    if (AskToContinue) return AskToContinue(message);
    QMessageBox box(QMessageBox::Warning, Text(LangText(kTextFailedTitle)), message, QMessageBox::NoButton, window_);
    QPushButton* goOn = box.addButton(Text(LangText(kTextContinue)), QMessageBox::AcceptRole);
    box.addButton(Text(LangText(kTextCancel)), QMessageBox::RejectRole);
    box.setDefaultButton(goOn);
    box.exec();
    return box.clickedButton() == goOn;
}

void TFileActionRunner::UpdateProgress() {
    if (!progress_ || !run_) return;
    const bool copy = run_->Job().Action == TFileAction::Copy;
    const TNumberSeparators separators = LocaleSeparators();
    QString label;
    if (step_) label = Text(FormatText(LangText(copy ? kTextCopying : kTextDeleting), {DisplayName(step_->Path)})) + '\n';
    const auto done = static_cast<std::int64_t>(run_->FilesDone());
    const auto total = static_cast<std::int64_t>(run_->WorkTotal());
    label += Text(FormatText(LangText(kTextFiles), {done, total}, separators));
    if (copy) {
        const auto bytes = static_cast<double>(bytesBefore_ + bytesOfFile_.load(std::memory_order_relaxed));
        label += '\n' + Text(FormatText(LangText(kTextBytes), {bytes, static_cast<double>(run_->WorkBytes())}, separators));
    }
    progress_->setLabelText(label);
    progress_->setValue(static_cast<int>(std::min<std::int64_t>(done, INT32_MAX)));
}

void TFileActionRunner::Finish() {
    step_.reset();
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
