#include "pairview/PairView.h"

#include "app/MessageBar.h"
#include "app/PathText.h"
#include "i18n/DisplayText.h"
#include "i18n/Format.h"
#include "i18n/Global.h"
#include "i18n/Help.h"
#include "i18n/HelpViewer.h"
#include "platform/Thread.h"
#include "platform/Utf8.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <cerrno>

namespace pairview {

// The work of one diff, shared by the window and its worker thread: a window that closes or
// cancels drops its share and the worker ends on its own, still holding the files it reads.
struct TPairJob {
    enum class TOutcome : std::uint8_t { Hunks, Runs, OneSided, TooLarge, Stopped, Failed };

    std::shared_ptr<TPairData> Data;
    TDiffOptions Options;
    bool AllowLarge = false;
    std::stop_source Stop;
    std::atomic<std::uint64_t> Done{0};
    std::uint64_t Total = 1;
    std::atomic<bool> Indexed{false};

    std::mutex Lock;
    std::condition_variable Finished;
    bool IsFinished = false;
    TOutcome Outcome = TOutcome::Stopped;
    std::vector<THunk> Hunks;
    TByteRuns Runs;
    std::string Error;
};

namespace {

QString Text(int n) { return DisplayText(n); }
QString Text(int n, std::initializer_list<TFormatArg> args) { return DisplayText(FormatText(LangText(n), args)); }

// A name as one line: line breaks in it shown as symbols, bytes that are no UTF-8 as U+FFFD.
QString OneLine(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (c.unicode() < 0x20) c = QChar(0x2400 + c.unicode());
    return out;
}

std::uint64_t LongestLine(const TLineIndex& index, TEncoding encoding) {
    const std::uint64_t unit = encoding == TEncoding::Utf16LE || encoding == TEncoding::Utf16BE ? 2 : 1;
    std::uint64_t longest = 0;
    for (std::size_t n = 0; n < index.LineCount(); ++n) longest = std::max(longest, index.ContentLength(n));
    return longest / unit;
}

void RunJob(TPairJob& job, std::uint64_t lineLimit) {
    TPairData& data = *job.Data;
    auto finish = [&job](TPairJob::TOutcome outcome) {
        const std::lock_guard lock(job.Lock);
        job.Outcome = outcome;
        job.IsFinished = true;
        job.Finished.notify_all();
    };
    const std::stop_token stop = job.Stop.get_token();
    std::uint64_t before = 0;
    if (!data.Binary && !job.Indexed.load(std::memory_order_acquire)) {
        for (TPairSideData& side : data.Sides) {
            if (!side.Readable) continue;
            if (!side.Index.Build(side.File.Bytes(), side.Kind.Encoding, stop, &job.Done)) return finish(TPairJob::TOutcome::Stopped);
            side.LongestLine = LongestLine(side.Index, side.Kind.Encoding);
            before += side.File.Size();
            job.Done.store(before, std::memory_order_relaxed);
        }
    }
    job.Indexed.store(true, std::memory_order_release);
    TPairSideData& left = data.Sides[0];
    TPairSideData& right = data.Sides[1];
    if (!left.Readable || !right.Readable) return finish(TPairJob::TOutcome::OneSided);
    if (data.Binary) {
        job.Done.store(0);
        TByteRuns runs = DifferingRuns(left.File.Bytes(), right.File.Bytes(), stop, &job.Done);
        if (!runs.Complete) return finish(TPairJob::TOutcome::Stopped);
        {
            const std::lock_guard lock(job.Lock);
            job.Runs = std::move(runs);
        }
        return finish(TPairJob::TOutcome::Runs);
    }
    if (!job.AllowLarge && std::max(left.Index.LineCount(), right.Index.LineCount()) > lineLimit)
        return finish(TPairJob::TOutcome::TooLarge);
    std::string error;
    auto hunks = DiffLines({left.File.Bytes(), left.Kind.Encoding, &left.Index, &left.File},
                           {right.File.Bytes(), right.Kind.Encoding, &right.Index, &right.File}, job.Options, stop, error);
    if (!hunks) {
        const std::lock_guard lock(job.Lock);
        job.Error = error;
    }
    if (!hunks) return finish(error.empty() ? TPairJob::TOutcome::Stopped : TPairJob::TOutcome::Failed);
    {
        const std::lock_guard lock(job.Lock);
        job.Hunks = std::move(*hunks);
    }
    finish(TPairJob::TOutcome::Hunks);
}

} // namespace

TfrmPair::TLargeAnswer TfrmPair::LargeAnswerForTests = TfrmPair::TLargeAnswer::Ask;
TLargeLimits TfrmPair::Limits;
std::function<void()> TfrmPair::WorkerStartForTests;

TfrmPair::TfrmPair(const platform::NativeString& source, const platform::NativeString& destination, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("frmPair"));
    setAttribute(Qt::WA_DeleteOnClose);
    paths_[0] = source;
    paths_[1] = destination;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* headers = new QHBoxLayout;
    for (int s = 0; s < 2; ++s) {
        header_[s] = new QLabel(this);
        header_[s]->setObjectName(s == 0 ? QStringLiteral("lblSourceHeader") : QStringLiteral("lblDestinationHeader"));
        header_[s]->setTextFormat(Qt::PlainText);
        header_[s]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        header_[s]->setWordWrap(true);
        header_[s]->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        header_[s]->setVisible(!paths_[s].empty());
        headers->addWidget(header_[s], 1);
    }
    layout->addLayout(headers);

    auto* tools = new QHBoxLayout;
    butPrev_ = new QPushButton(this);
    butPrev_->setObjectName(QStringLiteral("butPrevDifference"));
    butNext_ = new QPushButton(this);
    butNext_->setObjectName(QStringLiteral("butNextDifference"));
    chkWhiteSpace_ = new QCheckBox(this);
    chkWhiteSpace_->setObjectName(QStringLiteral("chkIgnoreWhiteSpace"));
    chkLineEndings_ = new QCheckBox(this);
    chkLineEndings_->setObjectName(QStringLiteral("chkCompareLineEndings"));
    butCopy_ = new QPushButton(this);
    butCopy_->setObjectName(QStringLiteral("butCopy"));
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("lblDifferences"));
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("pbDiff"));
    progress_->setMaximumWidth(200);
    progress_->setTextVisible(false);
    butCancel_ = new QPushButton(this);
    butCancel_->setObjectName(QStringLiteral("butCancel"));
    for (QWidget* w : std::initializer_list<QWidget*>{butPrev_, butNext_, chkWhiteSpace_, chkLineEndings_, butCopy_})
        tools->addWidget(w);
    tools->addStretch(1);
    tools->addWidget(count_);
    tools->addWidget(progress_);
    tools->addWidget(butCancel_);
    layout->addLayout(tools);

    changedBar_ = new QFrame(this);
    changedText_ = SetUpMessageBar(*changedBar_, "pnlChangedOnDisk", QColor(255, 244, 200), QColor(60, 40, 0), "lblChangedOnDisk");
    butReload_ = AddMessageBarButton(*changedBar_, "butReload");
    changedBar_->hide();
    layout->addWidget(changedBar_);

    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    pane_ = new TPairPane(this);
    map_ = new TChangeMap(*pane_, this);
    body->addWidget(pane_, 1);
    body->addWidget(map_);
    layout->addLayout(body, 1);

    poll_ = new QTimer(this);
    poll_->setInterval(40);
    diskCheck_ = new QTimer(this);
    diskCheck_->setInterval(1000);

    connect(butPrev_, &QPushButton::clicked, this, &TfrmPair::PreviousDifference);
    connect(butNext_, &QPushButton::clicked, this, &TfrmPair::NextDifference);
    connect(butCopy_, &QPushButton::clicked, pane_, &TPairPane::CopySelection);
    connect(butCancel_, &QPushButton::clicked, this, &TfrmPair::Cancel);
    connect(butReload_, &QPushButton::clicked, this, &TfrmPair::Reload);
    connect(chkWhiteSpace_, &QCheckBox::toggled, this, [this] { StartDiff(false); });
    connect(chkLineEndings_, &QCheckBox::toggled, this, [this] { StartDiff(false); });
    connect(poll_, &QTimer::timeout, this, &TfrmPair::Poll);
    connect(diskCheck_, &QTimer::timeout, this, &TfrmPair::CheckDisk);

    resize(1100, 700);
    SetHelpContext(this, hcPairView);
    ApplyLanguageTexts();
    Load();
    diskCheck_->start();
    pane_->setFocus();
}

TfrmPair::~TfrmPair() {
    if (job_) job_->Stop.request_stop();
}

void TfrmPair::ApplyLanguageTexts() {
    const platform::NativeString& shown = paths_[0].empty() ? paths_[1] : paths_[0];
    setWindowTitle(Text(821, {QFileInfo(PathText(shown)).fileName().toStdString()}));
    butPrev_->setText(Text(822));
    butPrev_->setToolTip(Text(847));
    butNext_->setText(Text(823));
    butNext_->setToolTip(Text(848));
    chkWhiteSpace_->setText(Text(824));
    chkLineEndings_->setText(Text(825));
    butCopy_->setText(Text(831));
    butCopy_->setToolTip(Text(849));
    butCancel_->setText(Text(830));
    butReload_->setText(Text(832));
    changedText_->setText(Text(833));
    ShowHeader();
}

// Fresh data with both files opened and their content told; the index is the worker's. Returns
// the size of the larger file.
std::uint64_t TfrmPair::OpenSides() {
    data_ = std::make_shared<TPairData>();
    std::uint64_t largest = 0;
    for (int s = 0; s < 2; ++s) {
        TPairSideData& side = data_->Sides[static_cast<std::size_t>(s)];
        side.Path = paths_[s];
        if (side.Path.empty()) continue;
        side.Readable = side.File.Open(platform::Utf8FromNative(side.Path));
        side.IsFolder = side.File.ErrorCode() == EISDIR;
        if (!side.Readable) continue;
        side.Kind = DetectContent(side.File.Bytes());
        data_->Binary = data_->Binary || side.Kind.Binary;
        largest = std::max(largest, side.File.Size());
    }
    return largest;
}

void TfrmPair::Load() {
    if (job_) job_->Stop.request_stop();
    job_.reset();
    indexShown_ = false;
    differences_ = -1;
    status_.clear();
    changedBar_->hide();
    const std::uint64_t largest = OpenSides();
    bool allowLarge = false;
    if (!data_->Binary && largest > Limits.Bytes) {
        bool binary = false;
        if (!AskLarge(binary)) {
            status_ = Text(842);
            pane_->SetData(data_.get(), {!paths_[0].empty(), !paths_[1].empty()});
            ShowHeader();
            return;
        }
        data_->Binary = binary;
        allowLarge = !binary;
    }
    pane_->SetData(data_.get(), {!paths_[0].empty(), !paths_[1].empty()});
    map_->update();
    StartDiff(allowLarge);
}

bool TfrmPair::AskLarge(bool& binary) {
    TLargeAnswer answer = LargeAnswerForTests;
    if (answer == TLargeAnswer::Ask) {
        QMessageBox box(QMessageBox::Question, windowTitle(), Text(844), QMessageBox::Cancel, this);
        QPushButton* text = box.addButton(Text(845), QMessageBox::AcceptRole);
        QPushButton* bytes = box.addButton(Text(846), QMessageBox::AcceptRole);
        box.setDefaultButton(bytes);
        box.exec();
        answer = box.clickedButton() == text ? TLargeAnswer::Text : box.clickedButton() == bytes ? TLargeAnswer::Binary : TLargeAnswer::Cancel;
    }
    binary = answer == TLargeAnswer::Binary;
    return answer != TLargeAnswer::Cancel;
}

void TfrmPair::StartDiff(bool allowLarge) {
    // A job that was stopped while it built the index may still be writing it: start on fresh data.
    if (job_ && !job_->Indexed.load(std::memory_order_acquire)) {
        job_->Stop.request_stop();
        job_.reset();
        Load();
        return;
    }
    if (job_) job_->Stop.request_stop();
    auto job = std::make_shared<TPairJob>();
    job->Data = data_;
    job->Options.IgnoreWhiteSpace = chkWhiteSpace_->isChecked();
    job->Options.CompareLineEndings = chkLineEndings_->isChecked();
    job->AllowLarge = allowLarge;
    std::uint64_t total = 0;
    for (const auto& side : data_->Sides) total += side.Readable ? side.File.Size() : 0;
    job->Total = std::max<std::uint64_t>(1, total);
    // The index is there already when only the options changed: the job starts past it.
    if (indexShown_) job->Indexed.store(true);
    job_ = job;
    differences_ = -1;
    status_.clear();
    pane_->ClearMarks();
    progress_->setRange(0, 1000);
    progress_->setValue(0);
    progress_->show();
    butCancel_->show();
    chkWhiteSpace_->setEnabled(false);
    chkLineEndings_->setEnabled(false);
    // Where the system gives no thread the comparison runs here; the window shows it when done.
    platform::RunDetachedOrHere([job, lineLimit = Limits.Lines, start = WorkerStartForTests] {
        if (start) start();
        RunJob(*job, lineLimit);
    });
    ShowHeader();
    poll_->start();
}

void TfrmPair::Poll() {
    if (!job_) {
        poll_->stop();
        return;
    }
    if (!indexShown_ && job_->Indexed.load(std::memory_order_acquire)) {
        indexShown_ = true;
        pane_->ShowLines(); // the lines, without marks yet
        ShowHeader();
    }
    const double done = static_cast<double>(job_->Done.load(std::memory_order_relaxed)) / static_cast<double>(job_->Total);
    if (indexShown_ && !data_->Binary) {
        progress_->setRange(0, 0); // the diff itself tells no progress
    } else {
        progress_->setValue(static_cast<int>(std::clamp(done, 0.0, 1.0) * 1000));
    }
    {
        const std::lock_guard lock(job_->Lock);
        if (!job_->IsFinished) return;
    }
    TakeResult();
}

void TfrmPair::WaitForDiff() {
    // A result may start the next diff (a large file's answer): wait for that one too.
    while (job_) {
        {
            std::unique_lock lock(job_->Lock);
            job_->Finished.wait(lock, [this] { return job_->IsFinished; });
        }
        Poll();
    }
}

void TfrmPair::TakeResult() {
    const std::shared_ptr<TPairJob> job = std::move(job_);
    poll_->stop();
    progress_->hide();
    butCancel_->hide();
    chkWhiteSpace_->setEnabled(!data_->Binary);
    chkLineEndings_->setEnabled(!data_->Binary);
    if (!indexShown_ && job->Indexed.load(std::memory_order_acquire)) {
        indexShown_ = true;
        pane_->ShowLines();
    }
    switch (job->Outcome) {
    case TPairJob::TOutcome::Hunks:
        differences_ = static_cast<std::int64_t>(job->Hunks.size());
        pane_->SetAlignment(TAlignment(data_->Sides[0].Index.LineCount(), data_->Sides[1].Index.LineCount(), std::move(job->Hunks)));
        break;
    case TPairJob::TOutcome::Runs:
        differences_ = static_cast<std::int64_t>(job->Runs.Total);
        pane_->SetByteRuns(std::move(job->Runs));
        break;
    case TPairJob::TOutcome::OneSided: break;
    case TPairJob::TOutcome::TooLarge: {
        bool binary = false;
        if (!AskLarge(binary)) {
            status_ = Text(842);
            break;
        }
        if (binary) {
            data_->Binary = true;
            pane_->SetData(data_.get(), {!paths_[0].empty(), !paths_[1].empty()});
        }
        StartDiff(true);
        return;
    }
    case TPairJob::TOutcome::Stopped: status_ = Text(842); break;
    case TPairJob::TOutcome::Failed: status_ = Text(843, {job->Error}); break;
    }
    map_->update();
    ShowHeader();
}

void TfrmPair::Cancel() {
    if (!job_) return;
    job_->Stop.request_stop();
    const bool indexed = job_->Indexed.load(std::memory_order_acquire);
    if (!indexed) {
        // The worker may still be writing the index: it keeps that data until it ends, and the
        // window goes on with the files opened anew, their lines not indexed.
        OpenSides();
        pane_->SetData(data_.get(), {!paths_[0].empty(), !paths_[1].empty()});
    }
    job_.reset();
    poll_->stop();
    progress_->hide();
    butCancel_->hide();
    chkWhiteSpace_->setEnabled(indexed && !data_->Binary);
    chkLineEndings_->setEnabled(indexed && !data_->Binary);
    status_ = Text(842);
    map_->update();
    ShowHeader();
}

void TfrmPair::Reload() { Load(); }

// F7 and Shift+F7 from wherever the focus is in the window, Esc closes it.
void TfrmPair::keyPressEvent(QKeyEvent* event) {
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    if (event->key() == Qt::Key_F7) {
        if (shift) PreviousDifference();
        else NextDifference();
    } else if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
    } else {
        QWidget::keyPressEvent(event);
    }
}

void TfrmPair::NextDifference() {
    const std::size_t count = pane_->DifferenceCount();
    if (count == 0) return;
    const std::int64_t current = pane_->CurrentDifference();
    std::size_t n = 0;
    if (current >= 0) {
        n = static_cast<std::size_t>(current) + 1;
    } else {
        // The first difference below the top of the view.
        const std::uint64_t top = pane_->TopRow();
        while (n < count && pane_->DifferenceRow(n) < top) ++n;
    }
    if (n >= count) return;
    pane_->ShowRow(pane_->DifferenceRow(n), static_cast<std::int64_t>(n));
}

void TfrmPair::PreviousDifference() {
    const std::size_t count = pane_->DifferenceCount();
    if (count == 0) return;
    const std::int64_t current = pane_->CurrentDifference();
    std::int64_t n;
    if (current >= 0) {
        n = current - 1;
    } else {
        const std::uint64_t top = pane_->TopRow();
        n = static_cast<std::int64_t>(count) - 1;
        while (n >= 0 && pane_->DifferenceRow(static_cast<std::size_t>(n)) >= top) --n;
    }
    if (n < 0) return;
    pane_->ShowRow(pane_->DifferenceRow(static_cast<std::size_t>(n)), n);
}

bool TfrmPair::ChangedBarShown() const { return !changedBar_->isHidden(); }

void TfrmPair::CheckDisk() {
    if (!data_ || !changedBar_->isHidden()) return;
    for (const auto& side : data_->Sides) {
        if (!side.Path.empty() && side.File.ChangedOnDisk()) {
            changedBar_->show();
            return;
        }
    }
}

QString TfrmPair::SideHeader(int side) const {
    const TPairSideData& d = data_->Sides[static_cast<std::size_t>(side)];
    QString text = OneLine(PathText(paths_[side]));
    if (!d.Readable) {
        const QString reason = d.IsFolder ? Text(840) : Text(839, {d.File.Error()});
        return text + QLatin1Char('\n') + reason;
    }
    QStringList facts;
    facts << Text(834, {QLocale().toString(static_cast<qulonglong>(d.File.Size())).toStdString()});
    const ::timespec t = d.File.ModTime();
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
    facts << Text(835, {time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString()});
    if (data_->Binary) {
        facts << Text(838);
    } else {
        facts << QString::fromLatin1(EncodingName(d.Kind.Encoding));
        if (indexShown_) {
            bool mixed = false;
            const TLineEnding ending = d.Index.MainEnding(&mixed);
            if (ending != TLineEnding::None) {
                const QString name = QString::fromLatin1(LineEndingName(ending));
                facts << Text(836, {(mixed ? Text(837, {name.toStdString()}) : name).toStdString()});
            }
        }
    }
    return text + QLatin1Char('\n') + facts.join(QStringLiteral(" · "));
}

void TfrmPair::ShowHeader() {
    if (!data_) return;
    for (int s = 0; s < 2; ++s)
        if (!paths_[s].empty()) header_[s]->setText(SideHeader(s));
    if (!status_.isEmpty()) {
        count_->setText(status_);
    } else if (job_) {
        count_->setText(Text(829));
    } else if (differences_ < 0) {
        count_->clear();
    } else {
        count_->setText(differences_ == 0 ? Text(828)
                        : differences_ == 1 ? Text(827)
                                            : Text(826, {static_cast<double>(differences_)}));
    }
    const bool marks = pane_->DifferenceCount() > 0;
    butPrev_->setEnabled(marks);
    butNext_->setEnabled(marks);
}

} // namespace pairview
