// The main window's handlers, in the order of its life: creation, first showing, resizing,
// the folder sides and options, the deferred start-up step, scans, the list events, closing.
#include "app/Main.h"

#include "about/About.h"
#include "app/FileActionRunner.h"
#include "app/FileTexts.h"
#include "app/CopyNotesBar.h"
#include "app/FoldersChangedBar.h"
#include "app/Languages.h"
#include "app/ModalBox.h"
#include "app/PathText.h"
#include "app/ProgramInfo.h"
#include "app/ResultListAccess.h"
#include "app/ScanHandOver.h"
#include "app/ScanProblemsBar.h"
#include "app/TimeShiftBar.h"
#include "app/VersionCheck.h"
#include "controls/ProgramIcons.h"
#include "engine/RemoteRoot.h"
#include "i18n/DisplayText.h"
#include "i18n/Format.h"
#include "i18n/Global.h"
#include "i18n/HelpViewer.h"
#include "pairview/PairOpening.h"
#include "platform/FileSystem.h"
#include "platform/Utf8.h"
#include "settings/Presets.h"
#include "settings/RegistryUtils.h"
#include "app/ScanFilters.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstdio>

namespace {

NativeString RemoteFolderOfField(const NativeString& typed) {
#ifdef _WIN32
    static_cast<void>(typed);
    return {}; // this build reaches no other machine
#else
    return ParseRemoteRoot(typed) ? typed : NativeString();
#endif
}

// The application's switch for tool tips: while it is off, no widget shows one.
class TTipSwitch : public QObject {
public:
    using QObject::QObject;
    bool Show = true;

protected:
    bool eventFilter(QObject*, QEvent* event) override { return !Show && event->type() == QEvent::ToolTip; }
};

// A path from the root of its drive. On Windows that is a drive's root (C:\) or a server's share
// (\\server\share): "\x" (on the current drive) and "C:x" (in the current folder of C:) hang on
// what the program did before, and a lone "\" is also how a UNC path begins while it is typed.
bool IsFullPath(const QString& text) {
#ifdef _WIN32
    const QString path = QDir::fromNativeSeparators(text);
    if (path.size() >= 3 && path[0].isLetter() && path[1] == u':' && path[2] == u'/') return true;
    return path.startsWith(QStringLiteral("//")) && path.mid(2).split(u'/', Qt::SkipEmptyParts).size() >= 2;
#else
    return QDir::isAbsolutePath(text);
#endif
}

// The folder a path field names: a full path of an existing folder, tidied up, or a well-formed
// root on another machine as typed (nothing is looked up there).
NativeString FolderOfField(const QString& text) {
    if (const NativeString typed = NativePath(text); IsRemoteRoot(typed)) return RemoteFolderOfField(typed);
    if (!IsFullPath(text)) return {};
    const NativeString path = NativePath(QDir::cleanPath(text));
    platform::TFindData fd;
    if (!platform::FindFile(path, fd) || (fd.Attributes & platform::kAttrDirectory) == 0) return {};
    return path;
}

// One folder named twice: Windows names do not differ by letter case, and a tree shows a name
// as the system lists it (\\server\c$), which may not be as it was typed (\\server\C$).
bool SameFolder(const NativeString& a, const NativeString& b) {
#ifdef _WIN32
    return PathText(a).compare(PathText(b), Qt::CaseInsensitive) == 0;
#else
    return a == b;
#endif
}

QString Text(int n) { return QString::fromStdString(LangText(n)); }

TNumberSeparators UserSeparators() {
    const QLocale locale;
    return {locale.groupSeparator().toStdString(), locale.decimalPoint().toStdString()};
}

QString Format(int n, const std::string& value) {
    return QString::fromStdString(FormatText(LangText(n), {value}, UserSeparators()));
}

// Language texts of the window's own messages.
constexpr int kTextFolderMissing = 712;
constexpr int kTextFolderNotAbsolute = 713;
constexpr int kTextStopTitle = 714;
constexpr int kTextStopQuestion = 715;
constexpr int kTextStopAndClose = 716;
constexpr int kTextKeepRunning = 717;
constexpr int kTextScanRunningTitle = 760;
constexpr int kTextScanRunning = 761;
constexpr int kSizeColumnPadding = 12; // the cell's padding on both sides, and some air
constexpr int kTextFiltersTitle = 718;
constexpr int kTextFolderNotInTree = 722;
constexpr int kTextDeleteTitle = 861;
constexpr int kTextDeleteManyToTrash = 862, kTextDeleteManyForGood = 863, kTextDeleteOneToTrash = 864,
              kTextDeleteOneForGood = 865;
constexpr int kTextDeleteButton = 866;
constexpr int kTextCancel = 605;
constexpr int kTextNoThread = 940, kTextCannotStart = 941; // why, and the message with it
constexpr int kTextByte = 756, kTextBytes = 993;
constexpr int kTextRemoteRootMalformed = 922; // %s: what is wrong with it
constexpr int kTextRemoteNotInBuild = 923;

// Why a field that names a root on another machine shows no folder.
QString RemoteRootProblem(const NativeString& typed) {
#ifdef _WIN32
    static_cast<void>(typed);
    return Text(kTextRemoteNotInBuild);
#else
    std::string why;
    if (ParseRemoteRoot(typed, &why)) return Text(kTextFolderNotInTree);
    return Format(kTextRemoteRootMalformed, why);
#endif
}

// The machine whose connection a scan problem says was lost; empty for any other problem.
QString LostConnection(const TScanProblem& problem) {
    const std::optional<TRemoteRoot> root = ParseRemoteRoot(problem.Path);
    if (!root) return {};
    return IsConnectionLost(problem.Error) ? QString::fromStdString(root->Destination()) : QString();
}

// The check of an installation (main.cpp): the window starts and closes with nobody to click.
bool QuitsAfterStart() { return QCoreApplication::arguments().contains(QStringLiteral("--quit-after-start")); }

} // namespace

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent) {
    CreateComponents();
    handOver_ = new TScanHandOver({&srcMiss->Model(), &dstMiss->Model(), &srcNewer->Model(), &dstNewer->Model(),
                                   &srcDups->Model(), &dstDups->Model(), &srcConflict->Model(),
                                   &dstConflict->Model()},
                                  this);
    auto* tips = new TTipSwitch(this);
    qApp->installEventFilter(tips);
    tipSwitch_ = tips;
    ConnectHandlers();
    loading_ = false;
    FormCreate();
    // The program's next window; its creation loads the presets into cbPresets.
    CreatePresetEditor();
}

TfrmMain::~TfrmMain() {
    destroying_ = true;
    VersionCheck.reset(); // cancels the check; never waits for it
    Timer1->stop();
    Timer3->stop();
    if (ScanThread) {
        ScanThread->Terminate();
        handOver_->Abandon();
        ScanThread.reset();
    }
    if (cursorSet_) QApplication::restoreOverrideCursor();
    qApp->removeEventFilter(tipSwitch_);
    // The controls go first, while the window they report to is still whole.
    delete takeCentralWidget();
}

void TfrmMain::ConnectHandlers() {
    connect(acScan, &QAction::triggered, this, &TfrmMain::acScanExecute);
    connect(acCancel, &QAction::triggered, this, &TfrmMain::acCancelExecute);
    connect(acExit, &QAction::triggered, this, &TfrmMain::acExitExecute);
    connect(acHelp, &QAction::triggered, this, &TfrmMain::acHelpExecute);
    connect(acAbout, &QAction::triggered, this, &TfrmMain::acAboutExecute);
    connect(acBrowseHome, &QAction::triggered, this, &TfrmMain::acBrowseHomeExecute);
    connect(acBrowseOrder, &QAction::triggered, this, &TfrmMain::acBrowseOrderExecute);
    connect(acBrowseProduct, &QAction::triggered, this, &TfrmMain::acBrowseProductExecute);
    connect(acTips, &QAction::triggered, this, &TfrmMain::acTipsExecute);
    connect(acDefSelAll, &QAction::triggered, this, &TfrmMain::acDefSelAllExecute);
    connect(acSilent, &QAction::triggered, this, &TfrmMain::acSilentExecute);
    connect(acUseTrash, &QAction::triggered, this, &TfrmMain::acUseTrashExecute);
    connect(acSelectAll, &QAction::triggered, this, &TfrmMain::acSelectAllExecute);
    connect(acSrcMissCopy, &QAction::triggered, this, &TfrmMain::acSrcMissCopyExecute);
    connect(acDstMissCopy, &QAction::triggered, this, &TfrmMain::acDstMissCopyExecute);
    connect(acSrcNewCopy, &QAction::triggered, this, &TfrmMain::acSrcNewCopyExecute);
    connect(acDstNewCopy, &QAction::triggered, this, &TfrmMain::acDstNewCopyExecute);
    connect(acSrcConflictCopy, &QAction::triggered, this, &TfrmMain::acSrcConflictCopyExecute);
    connect(acDstConflictCopy, &QAction::triggered, this, &TfrmMain::acDstConflictCopyExecute);
    connect(acSrcDupDel, &QAction::triggered, this, &TfrmMain::acSrcDupDelExecute);
    connect(acDstDupDel, &QAction::triggered, this, &TfrmMain::acDstDupDelExecute);
    connect(acSrcConflictDel, &QAction::triggered, this, &TfrmMain::acSrcConflictDelExecute);
    connect(acDstConflictDel, &QAction::triggered, this, &TfrmMain::acDstConflictDelExecute);
    resultLists_ = std::make_unique<TWindowResultLists>(lists_);
    fileActions_ = new TFileActionRunner(*resultLists_, this);
    connect(fileActions_, &TFileActionRunner::Finished, this, [this] {
        pnlCopyNotes->ShowNotes(fileActions_->CopyNotes(), UserSeparators());
        for (int n = 0; n < kListCount; ++n) UpdateListActions(n);
        UpdateScanAction();
        if (closeAfterRun_) {
            // The run has stopped cleanly; the close the user asked for goes on from the loop.
            closeAfterRun_ = false;
            QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
        }
    });
    connect(pnlTimeShift, &TTimeShiftBar::ApplyOffset, this, &TfrmMain::TimeShiftApply);
    connect(jsl1, &TShellLink::Change, this, &TfrmMain::jsl1Change);
    connect(jsl2, &TShellLink::Change, this, &TfrmMain::jsl2Change);
    connect(srcFolders, &TShellTree::FolderKept, this, &TfrmMain::UpdateScanAction);
    connect(dstFolders, &TShellTree::FolderKept, this, &TfrmMain::UpdateScanAction);
    connect(srcPath, &QLineEdit::textChanged, this, &TfrmMain::srcPathChange);
    connect(dstPath, &QLineEdit::textChanged, this, &TfrmMain::dstPathChange);
    connect(chkDoSubs, &QCheckBox::toggled, this, &TfrmMain::chkDoSubsClick);
    connect(chkDoHidden, &QCheckBox::toggled, this, &TfrmMain::chkDoHiddenClick);
    connect(chkByNameSize, &QCheckBox::clicked, this, &TfrmMain::chkByNameSizeClick);
    connect(cbPresets, &QComboBox::activated, this, &TfrmMain::cbPresetsChange);
    connect(pcResults, &QTabWidget::currentChanged, this, &TfrmMain::pcResultsChange);
    connect(Timer1, &QTimer::timeout, this, &TfrmMain::Timer1Timer);
    connect(Timer3, &QTimer::timeout, this, &TfrmMain::Timer3Timer);
    connect(mnuLanguages, &QMenu::triggered, this, &TfrmMain::mnuLanguagesClick);
    for (TFileList* list : lists_) {
        TFileListModel& model = list->Model();
        model.OnAddItem = [this](TFileListModel& m, const TFileEntry& e) { FileListAddItem(m, e); };
        model.OnDeletion = [this](TFileListModel& m, const TFileEntry& e) { FileListDeletion(m, e); };
        model.OnSelectItem = [this](TFileListModel& m, const TFileEntry& e, bool s) { FileListSelectItem(m, e, s); };
    }
    pairview::ConnectPairOpening(*this);
    handOver_->OnFolder = [this](TSide side, const NativeString& path) {
        if (side == TSide::Source)
            ShowSrcFolder(path);
        else
            ShowDstFolder(path);
    };
    handOver_->OnDone = [this] { OnScanDone(); };
}

int TfrmMain::ListNumber(const TFileListModel& model) const {
    for (int n = 0; n < kListCount; ++n)
        if (&List(n)->Model() == &model) return n;
    return -1;
}

const TScanStats& TfrmMain::LastScanStats() const { return handOver_->Stats(); }

// --- Creation and first showing -------------------------------------------------------------

void TfrmMain::FormCreate() {
    FirstShowPending = true;
    ApplyingPreset = false;
    // The older version's presets are taken over before anything reads presets; a failure is
    // told once the language is loaded.
    const std::optional<TSettingsError> migration = MigrateOldPresets();
    ScanThread.reset();
    ScanSrcRoot.clear();
    ScanDstRoot.clear();
    InstallMainWindowHelp(*this);
    BuildLanguageMenu(*mnuLanguages);
    std::string note; // the language note is not shown at start
    SelectLanguage(note);
    if (migration) ReportSettingsError(*migration);
    InclFilters = QStringLiteral("*");
    ExclFilters = QStringLiteral("*.lnk,*.url");
    lblFiltersInForce->installEventFilter(this);
    ShowFiltersInForce();
    setWindowTitle(MainWindowCaption());
    Timer1->start();
}

void TfrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (FirstShowPending) FormShow();
}

void TfrmMain::FormShow() {
    if (!FirstShowPending) return;
    for (int i = 0; i < pcResults->count(); ++i) pcResults->setCurrentIndex(i);

    PlaceDesigned();
    auto group = [](QWidget* container) {
        auto g = std::make_unique<TElasticWidgets>();
        g->SetReferenceWidth(container->width());
        return g;
    };
    ElasticMain = group(pnlMain);
    ElasticMain->Add(gbSource);
    ElasticMain->Add(gbDestination, {}, {gbSettings, gbAction});
    ElasticMissing = group(tsMissing);
    ElasticMissing->Add(srcMiss);
    ElasticMissing->Add(dstMiss);
    ElasticNewer = group(tsNewer);
    ElasticNewer->Add(srcNewer);
    ElasticNewer->Add(dstNewer);
    ElasticDups = group(tsDuplicates);
    ElasticDups->Add(srcDups);
    ElasticDups->Add(dstDups);
    ElasticConflict = group(tsConflict);
    ElasticConflict->Add(srcConflict);
    ElasticConflict->Add(dstConflict);
    ElasticConflictButtons = group(tsConflict);
    for (QWidget* b : {butSrcConflictDel, butSrcConflictCopy, butDstConflictCopy, butDstConflictDel})
        ElasticConflictButtons->Add(b);
    ElasticBrowser = group(tsBrowser);
    ElasticBrowser->Add(srcFiles);
    ElasticBrowser->Add(dstFiles);

    srcPath->EnableCompletion();
    dstPath->EnableCompletion();
    {
        TSettingsBatch batch;
        auto read = [](QAction* option, const char* setting) {
            try {
                option->setChecked(RegReadBool(setting, option->isChecked()));
            } catch (const ERegistryError&) {
                // A value of another type: the option keeps its designed state.
            }
        };
        read(acTips, "ShowTips");
        static_cast<TTipSwitch*>(tipSwitch_)->Show = acTips->isChecked();
        read(acDefSelAll, "DefSelAll");
        read(acSilent, "Silent");
        read(acUseTrash, "UseTrash");
        LoadPlacementAndLayouts();
    }
    FirstShowPending = false;
    Timer3->start();
    FormResize();
}

// --- Resizing -------------------------------------------------------------------------------

void TfrmMain::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}

// The tab pages change size also without the window (the tab bar follows its texts): the
// controls on them follow as on a resize of the window.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == pcResults->currentWidget()) FormResize();
    if (event->type() == QEvent::Resize && watched == lblFiltersInForce) ShowFiltersInForce();
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::FormResize() {
    if (!ElasticMain || destroying_) return;
    FollowHeights();
    ElasticMain->Resize(pnlMain->width());
    auto under = [](QWidget* list, TImageButton* button, bool moveToo) {
        button->setGeometry(moveToo ? list->x() : button->x(), button->y(), list->width(), button->height());
    };
    ElasticMissing->Resize(tsMissing->width());
    under(srcMiss, butSrcMissCopy, false);
    under(dstMiss, butDstMissCopy, true);
    ElasticNewer->Resize(tsNewer->width());
    under(srcNewer, butSrcNewCopy, false);
    under(dstNewer, butDstNewCopy, true);
    ElasticDups->Resize(tsDuplicates->width());
    under(srcDups, butSrcDupDel, false);
    under(dstDups, butDstDupDel, true);
    ElasticConflict->Resize(tsConflict->width());
    ElasticConflictButtons->Resize(tsConflict->width());
    ElasticBrowser->Resize(tsBrowser->width());
    LayOutStatusPanels();
}

// Panel 0 takes half the bar plus one pixel; panel 2 is as wide as its text (none without one),
// and panel 1 takes the rest. Where the counts of panel 1 or the note need more, panel 0 gives
// way (down to its own text's width), so that every text shows whole while the bar has room.
void TfrmMain::LayOutStatusPanels() {
    sbStatus->SetGivingWayPanel(0);
    const int whole = sbStatus->width();
    const int first = whole / 2 + 1;
    const QString note = sbStatus->PanelText(2);
    const int padding = whole - sbStatus->TextWidth(whole);
    const int noteWidth = note.isEmpty() ? 0 : sbStatus->fontMetrics().horizontalAdvance(note) + padding + 2;
    sbStatus->SetPanelWidth(0, first);
    sbStatus->SetPanelWidth(1, std::max(whole - first - noteWidth, 0));
}

// --- Folder sides ---------------------------------------------------------------------------

void TfrmMain::FolderFollowing(TShellTree* tree, TShellPathEdit* path) {
    if (loading_ || destroying_) return;
    // A field that names the tree's folder keeps its text as the user typed it.
    const NativeString selected = tree->SelectedPath();
    if (selected.empty() || !SameFolder(FolderOfField(path->text()), selected)) path->setText(PathText(selected));
    if (!ApplyingPreset) cbPresets->setCurrentIndex(-1);
    UpdateScanAction();
}

void TfrmMain::PathFollowing(TShellPathEdit* path, TShellTree* tree) {
    if (loading_ || destroying_) return;
    const NativeString folder = FolderOfField(path->text());
    if (!folder.empty()) tree->SelectFolder(folder);
    // Also when the tree stays: the field may now name no folder, or one the tree does not show.
    UpdateScanAction();
}

NativeString TfrmMain::ShownFolder(TSide side) const {
    const TShellPathEdit* field = side == TSide::Source ? srcPath : dstPath;
    const TShellTree* tree = side == TSide::Source ? srcFolders : dstFolders;
    const NativeString folder = FolderOfField(field->text());
    // The tree follows the field; a folder it could not take is not what the side shows.
    return !folder.empty() && SameFolder(folder, tree->SelectedPath()) ? folder : NativeString();
}

// A field that names no usable folder gets a red frame and says why in its hint.
void TfrmMain::UpdatePathField(TSide side) {
    TShellPathEdit* field = side == TSide::Source ? srcPath : dstPath;
    const QString text = field->text();
    QString problem;
    if (!text.isEmpty() && ShownFolder(side).empty()) {
        if (IsRemoteRoot(NativePath(text)))
            problem = RemoteRootProblem(NativePath(text));
        else if (!IsFullPath(text))
            problem = Text(kTextFolderNotAbsolute);
        else
            problem = Text(FolderOfField(text).empty() ? kTextFolderMissing : kTextFolderNotInTree);
    }
    field->SetProblem(problem);
}

bool TfrmMain::ListsOfShownFolders() const {
    if (ScanSrcRoot.empty() && ScanDstRoot.empty()) return true;
    const NativeString src = ShownFolder(TSide::Source);
    const NativeString dst = ShownFolder(TSide::Destination);
    return !src.empty() && !dst.empty() && platform::WithTrailingSep(src) == ScanSrcRoot &&
           platform::WithTrailingSep(dst) == ScanDstRoot;
}

// The bar over the lists and the file actions follow whether the lists belong to the folders shown.
void TfrmMain::UpdateFoldersChanged() {
    const bool match = ListsOfShownFolders();
    pnlFoldersChanged->setVisible(!match);
    if (match == listsMatch_) return;
    listsMatch_ = match;
    for (int n = 0; n < kListCount; ++n) UpdateListActions(n);
}

void TfrmMain::jsl1Change() { FolderFollowing(srcFolders, srcPath); }
void TfrmMain::jsl2Change() { FolderFollowing(dstFolders, dstPath); }
void TfrmMain::srcPathChange() { PathFollowing(srcPath, srcFolders); }
void TfrmMain::dstPathChange() { PathFollowing(dstPath, dstFolders); }

void TfrmMain::chkDoSubsClick() {
    if (loading_) return;
    UpdateScanAction();
}

void TfrmMain::chkDoHiddenClick() {
    if (loading_) return;
    const bool show = chkDoHidden->isChecked();
    srcFiles->SetShowHidden(show);
    dstFiles->SetShowHidden(show);
    srcFolders->SetShowHidden(show);
    dstFolders->SetShowHidden(show);
    // A hidden folder named in a path field can be shown in its tree now.
    PathFollowing(srcPath, srcFolders);
    PathFollowing(dstPath, dstFolders);
}

void TfrmMain::chkByNameSizeClick() { chkByNameSize->setCheckState(Qt::PartiallyChecked); }

void TfrmMain::cbPresetsChange() {
    if (loading_ || destroying_ || frmFilters == nullptr) return;
    const TPresetList& presets = frmFilters->Presets();
    if (cbPresets->currentIndex() == EditorEntryIndex(presets)) {
        // Modal; the window goes on in PresetEditorClosed once the editor has stored its presets.
        frmFilters->show();
        return;
    }
    ApplyingPreset = true;
    if (const TScanFilters* preset = PresetOfEntry(presets, cbPresets->currentIndex())) ApplyPreset(*preset);
    ApplyingPreset = false;
    UpdateScanAction();
}

// --- Options and commands -------------------------------------------------------------------
// The option actions are checkable: the toolkit has flipped Checked when these run.

void TfrmMain::WriteOption(QAction* option, const char* setting) {
    try {
        RegWriteBool(setting, option->isChecked());
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
}

void TfrmMain::acTipsExecute() {
    static_cast<TTipSwitch*>(tipSwitch_)->Show = acTips->isChecked();
    WriteOption(acTips, "ShowTips");
}

void TfrmMain::acDefSelAllExecute() {
    WriteOption(acDefSelAll, "DefSelAll");
    for (int n = 0; n < kListCount; ++n) UpdateListActions(n);
}

void TfrmMain::acSilentExecute() { WriteOption(acSilent, "Silent"); }

void TfrmMain::acUseTrashExecute() { WriteOption(acUseTrash, "UseTrash"); }

void TfrmMain::acHelpExecute() { ShowHelpContents(); }

// The About window is made at its first showing and kept; its texts and the user's number
// format are put on anew each time, as the language may have changed in between.
void TfrmMain::acAboutExecute() {
    if (frmAbout == nullptr) frmAbout = new TfrmAbout(this);
    frmAbout->ApplyLanguageTexts();
    frmAbout->SetNumberSeparators(UserSeparators());
    frmAbout->exec();
}

void TfrmMain::acBrowseHomeExecute() { QDesktopServices::openUrl(QUrl(WebPageAddress(TWebPage::Home))); }
void TfrmMain::acBrowseOrderExecute() { QDesktopServices::openUrl(QUrl(WebPageAddress(TWebPage::Order))); }
void TfrmMain::acBrowseProductExecute() { QDesktopServices::openUrl(QUrl(WebPageAddress(TWebPage::Product))); }

void TfrmMain::acSelectAllExecute() {
    for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget())
        if (auto* list = qobject_cast<TFileList*>(w); list != nullptr && ListNumber(list->Model()) >= 0) {
            list->SelectAll();
            return;
        }
}

// --- Timers ---------------------------------------------------------------------------------

void TfrmMain::Timer1Timer() {
    Timer1->stop();
    VersionCheck = std::make_unique<TVersionCheck>(*this);
}

void TfrmMain::Timer3Timer() {
    Timer3->stop();
    CheckCurrentLanguage();
    ApplyLanguageTexts();
    // At start only: a language switch runs this step again and keeps the folders the user chose.
    if (!ready_) RestoreLastFolders();
    ready_ = true;
    if (!problemShown_) ShowSettingsProblem();
}

void TfrmMain::RestoreLastFolders() {
    // A tree with no folder yet (a first run) starts at the user's home folder; stored last
    // folders take its place below.
    // The preset box keeps its entry: the start chose no other folders.
    const NativeString home = NativePath(QDir::homePath());
    const bool applying = ApplyingPreset;
    ApplyingPreset = true;
    for (TShellTree* tree : {srcFolders, dstFolders})
        if (tree->SelectedPath().empty()) tree->SelectFolder(home);
    ApplyingPreset = applying;
    if (!RestoresLastFolders(cbPresets->currentIndex())) return;
    TSettingsBatch batch;
    // A folder that cannot be read or selected leaves its tree where it is.
    // The settings hold the folders as UTF-8, the trees as native paths (the same bytes on Linux).
    const TLastFolders last = ReadLastFolders(platform::Utf8FromNative(srcFolders->SelectedPath()),
                                              platform::Utf8FromNative(dstFolders->SelectedPath()));
    if (last.Src) srcFolders->SelectFolder(platform::NativeFromUtf8(*last.Src));
    if (last.Dst) dstFolders->SelectFolder(platform::NativeFromUtf8(*last.Dst));
}

// The store's problem with the settings file, told once a run.
void TfrmMain::ShowSettingsProblem() {
    const std::optional<TSettingsProblem> problem = TakeSettingsProblem();
    if (!problem) return;
    problemShown_ = true;
    QString text;
    if (problem->Kind == TSettingsProblem::TKind::Unparsable)
        text = Format(600, problem->KeptAs.empty() ? problem->File : problem->KeptAs);
    else if (problem->Kind == TSettingsProblem::TKind::Unreadable)
        text = QString::fromStdString(FormatText(LangText(742), {problem->File, problem->Detail}));
    else
        text = Format(601, problem->Detail.empty() ? problem->Message() : problem->Detail);
    TellSettingsProblem(text, false);
}

void TfrmMain::ReportSettingsError(const std::exception& e) { ReportSettingsError(Format(601, e.what())); }

void TfrmMain::ReportSettingsError(const TSettingsError& error) {
    ReportSettingsError(QString::fromStdString(error.Text()));
}

void TfrmMain::ReportSettingsError(const QString& text) { TellSettingsProblem(text, false); }

void TfrmMain::TellSettingsProblem(const QString& text, bool wait) {
    settingsProblemTold_ = true;
    if (QuitsAfterStart()) {
        QString line = text;
        line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        std::fprintf(stderr, "twinfold: %s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
        return;
    }
    if (wait) {
        QMessageBox box(QMessageBox::Warning, Text(607), text, QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("SettingsProblem"));
        ExecModalBox(box);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, Text(607), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("SettingsProblem"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// --- Scan control ---------------------------------------------------------------------------

// Scans run on exactly the folders the two sides show; a side that shows none keeps Scan off.
void TfrmMain::UpdateScanAction() {
    if (destroying_) return;
    UpdatePathField(TSide::Source);
    UpdatePathField(TSide::Destination);
    UpdateFoldersChanged();
    if (Scanning()) return;
    acScan->setEnabled(!FileActionRunning() && ScanAllowed(ShownFolder(TSide::Source), ShownFolder(TSide::Destination),
                                                           chkDoSubs->isChecked()));
}

// Filter texts that give no masks stop the scan before it starts, with a message naming the text.
bool TfrmMain::FilterTextsUsable() {
    const QString problem = FilterTextsProblem(InclFilters.toStdString(), ExclFilters.toStdString());
    if (problem.isEmpty()) return true;
    QMessageBox box(QMessageBox::Warning, Text(kTextFiltersTitle), problem, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("FilterProblem"));
    box.setTextFormat(Qt::PlainText);
    ExecModalBox(box);
    return false;
}

void TfrmMain::acScanExecute() {
    if (Scanning()) return;
    // The action follows the rules; the folders are taken once more as they are shown now.
    const NativeString src = ShownFolder(TSide::Source);
    const NativeString dst = ShownFolder(TSide::Destination);
    if (FileActionRunning() || !ScanAllowed(src, dst, chkDoSubs->isChecked())) {
        UpdateScanAction();
        return;
    }
    if (!FilterTextsUsable()) return;
    if (!cursorSet_) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        cursorSet_ = true;
    }
    acScan->setEnabled(false);
    acCancel->setEnabled(true);
    butExitCancel->SetImageBaseIndex(ButtonImageBaseIndex(TProgramIcon::Cancel));
    butExitCancel->SetAction(acCancel);
    pnlTimeShift->Clear();
    pnlScanProblems->Clear();
    pnlCopyNotes->Clear();
    ShowScanProblemsNote();
    pcResults->setCurrentWidget(tsBrowser);
    pcResultsChange();
    for (TFileList* list : {srcMiss, dstMiss, srcNewer, dstNewer, srcConflict, dstConflict, srcDups, dstDups})
        list->Clear();
    ListTotals = {};
    ListSelected = {};
    largestSizes_ = {};

    ScanThread = std::make_unique<TScanThread>(*handOver_);
    ScanThread->LookupThreads = ScanTuning.LookupThreads;
    ScanThread->QueueCapacity = ScanTuning.WorkerQueue;
    ScanThread->OnScanDone = [handOver = handOver_] { handOver->ScanDone(); };
    ScanThread->SrcRoot = platform::WithTrailingSep(src);
    ScanThread->DstRoot = platform::WithTrailingSep(dst);
    ScanSrcRoot = ScanThread->SrcRoot;
    ScanDstRoot = ScanThread->DstRoot;
    UpdateFoldersChanged();
    for (int n = 0; n < kListCount; ++n) List(n)->Model().SetRoot(IsSourceList(n) ? ScanSrcRoot : ScanDstRoot);
    ScanThread->InclMasks.clear();
    ScanThread->ExclMasks.clear();
    ScanThread->ByContent = rbByContent->isChecked();
    ScanThread->DoSubs = chkDoSubs->isChecked();
    ScanThread->DoHidden = chkDoHidden->isChecked();
    ScanThread->OneFileSystem = chkOneFileSystem->isChecked();
    ScanThread->Threshold = spTimeTheshold->value();
    ScanThread->InclMasks = SplitMasks(NativePath(InclFilters));
    ScanThread->ExclMasks = SplitMasks(NativePath(ExclFilters));
    ScanReach = {ScanThread->DoSubs, ScanThread->DoHidden, ScanThread->ExclMasks, ScanThread->OneFileSystem};
    ScanThread->SrcTZ = srcTZ->value();
    ScanThread->DstTZ = dstTZ->value();
    handOver_->Capacity = ScanTuning.HandOverCapacity;
    // Where the system gives no thread the scan is not made: the window says so, and a scan that
    // could not start ends at once as an incomplete one.
    const std::string noThread = LangText(kTextNoThread);
    if (!handOver_->Begin()) {
        OnScanDone();
        QMessageBox::warning(this, windowTitle(), DisplayText(FormatText(LangText(kTextCannotStart), {noThread})));
        return;
    }
    if (!ScanThread->Start()) {
        handOver_->ScanProblem(TScanProblem{ScanSrcRoot, EAGAIN, noThread});
        handOver_->ScanDone();
    }
}

void TfrmMain::acCancelExecute() {
    if (!ScanThread) return;
    try {
        ScanThread->Terminate();
    } catch (...) {
        // Asking the worker to stop has no failure worth telling.
    }
}

void TfrmMain::OnScanDone() {
    if (destroying_) return;
    std::unique_ptr<TScanThread> finished = std::move(ScanThread);
    std::array<int, kListCount> counts{};
    for (int n = 0; n < kListCount; ++n) counts[static_cast<std::size_t>(n)] = List(n)->Count();
    const int category = FirstNonEmptyCategory(counts);
    pcResults->setCurrentIndex(category < 0 ? pcResults->indexOf(tsBrowser) : category);
    pcResultsChange();
    WidenSizeColumns();
    butExitCancel->SetImageBaseIndex(ButtonImageBaseIndex(TProgramIcon::Exit));
    butExitCancel->SetAction(acExit);
    acCancel->setEnabled(false);
    // The folders may have changed while the scan ran: the rules decide, as for any change.
    UpdateScanAction();
    ShowScanProblems();
    if (const auto shift = DetectTimeShift(LastScanStats())) pnlTimeShift->ShowShift(*shift, UserSeparators());
    FocusAfterScan();
    if (cursorSet_) {
        QApplication::restoreOverrideCursor();
        cursorSet_ = false;
    }
    finished.reset(); // the worker has returned from its last call; this joins it
}

// Focus stays where the user had it during the scan, unless it is on no shown control or on a
// button of the scan: the Scan button it was started from, or the Cancel button that focus moved
// to when Scan was disabled and that is Exit again now. Then the list the results show takes it
// (the first list with entries on the shown page), so that the next Space or Return never closes
// the window and its results.
void TfrmMain::FocusAfterScan() {
    const QWidget* focus = focusWidget();
    if (focus != nullptr && focus != butScan && focus != butExitCancel && focus->isVisible()) return;
    QWidget* page = pcResults->currentWidget();
    QWidget* first = page == tsBrowser ? srcFiles : nullptr;
    QWidget* withEntries = nullptr;
    for (int n = 0; n < kListCount; ++n) {
        TFileList* list = List(n);
        if (!page->isAncestorOf(list)) continue;
        if (first == nullptr) first = list;
        if (withEntries == nullptr && list->Count() > 0) withEntries = list;
    }
    if (QWidget* target = withEntries != nullptr ? withEntries : first) target->setFocus(Qt::OtherFocusReason);
}

// What the scan could not read: the bar with the list, and a note in the status bar.
void TfrmMain::ShowScanProblems() {
    const std::vector<TScanProblem>& problems = handOver_->Problems();
    std::vector<TShownScanProblem> shown;
    shown.reserve(problems.size());
    for (const TScanProblem& problem : problems)
        shown.push_back({PathText(problem.Path), QString::fromStdString(problem.Reason), LostConnection(problem)});
    pnlScanProblems->ShowProblems(std::move(shown), UserSeparators());
    ShowScanProblemsNote();
}

void TfrmMain::ShowScanProblemsNote() {
    const std::size_t count = pnlScanProblems->Problems().size();
    sbStatus->SetPanelText(2, count == 0 ? QString() : ScanProblemsText(count, UserSeparators(), true));
    LayOutStatusPanels();
}

void TfrmMain::pcResultsChange() {
    if (loading_ || destroying_ || Scanning()) return;
    const QWidget* shown = pcResults->currentWidget();
    if (shown == tsBrowser || shown == nullptr) {
        sbStatus->SetPanelText(0, {});
        sbStatus->SetPanelText(1, {});
        return;
    }
    const int category = pcResults->currentIndex();
    ShowListCounts(2 * category);
    ShowListCounts(2 * category + 1);
}

void TfrmMain::ShowListCounts(int n) {
    const auto i = static_cast<std::size_t>(n);
    // One file and one byte take the singular words, every other count the plural ones.
    auto files = [](std::int64_t count) { return LangText(count == 1 ? 755 : 991); };
    auto bytes = [](std::int64_t size) { return LangText(size == 1 ? 756 : 993); };
    const std::string format = LangText(990) + ": %.0n " + files(ListTotals[i].Count) + "  %.0n " +
                               bytes(ListTotals[i].Size) + "  -  " + LangText(992) + ": %.0n " +
                               files(ListSelected[i].Count) + "  %.0n " + bytes(ListSelected[i].Size);
    const std::string text = FormatText(format,
                                        {ListTotals[i].Count, ListTotals[i].Size, ListSelected[i].Count,
                                         ListSelected[i].Size},
                                        UserSeparators());
    sbStatus->SetPanelText(ListPanel(n), QString::fromStdString(text));
}

// A size column narrower than the list's largest size widens to it; a wider one keeps its width.
void TfrmMain::WidenSizeColumns() {
    for (int n = 0; n < kListCount; ++n) {
        QHeaderView& header = *List(n)->Header();
        const QString widest = FileSizeText(largestSizes_[static_cast<std::size_t>(n)]);
        const int need = List(n)->fontMetrics().horizontalAdvance(widest) + kSizeColumnPadding;
        if (header.sectionSize(TFileListModel::colSize) < need) header.resizeSection(TFileListModel::colSize, need);
    }
}

QString TfrmMain::ShortenPathToWidth(const QString& path, int width) const {
    const QFontMetrics metrics(font());
    return ::ShortenPathToWidth(path, width, [&metrics](const QString& s) { return metrics.horizontalAdvance(s); });
}

void TfrmMain::ShowSrcFolder(const NativeString& path) {
    sbStatus->SetPanelText(0, ShortenPathToWidth(PathText(path), sbStatus->TextWidth(sbStatus->PanelWidth(0))));
}

void TfrmMain::ShowDstFolder(const NativeString& path) {
    sbStatus->SetPanelText(1, ShortenPathToWidth(PathText(path), sbStatus->TextWidth(sbStatus->PanelWidth(0))));
}

// --- Result list events ---------------------------------------------------------------------

void TfrmMain::AfterListChange(int n) {
    UpdateListActions(n);
    if (!Scanning() && pcResults->currentIndex() == ListCategory(n)) ShowListCounts(n);
}

void TfrmMain::FileListAddItem(TFileListModel& list, const TFileEntry& entry) {
    if (destroying_) return;
    const int n = ListNumber(list);
    if (n < 0) return;
    TCounterPair& total = ListTotals[static_cast<std::size_t>(n)];
    ++total.Count;
    total.Size += entry.Details.Size;
    std::int64_t& largest = largestSizes_[static_cast<std::size_t>(n)];
    largest = std::max(largest, entry.Details.Size);
    AfterListChange(n);
}

void TfrmMain::FileListDeletion(TFileListModel& list, const TFileEntry& entry) {
    if (destroying_) return;
    const int n = ListNumber(list);
    if (n < 0) return;
    TCounterPair& total = ListTotals[static_cast<std::size_t>(n)];
    --total.Count;
    total.Size -= entry.Details.Size;
    AfterListChange(n);
}

void TfrmMain::FileListSelectItem(TFileListModel& list, const TFileEntry& entry, bool selected) {
    if (destroying_) return;
    const int n = ListNumber(list);
    if (n < 0) return;
    TCounterPair& sel = ListSelected[static_cast<std::size_t>(n)];
    sel.Count += selected ? 1 : -1;
    sel.Size += selected ? entry.Details.Size : -entry.Details.Size;
    AfterListChange(n);
}

void TfrmMain::UpdateListActions(int n) {
    const auto i = static_cast<std::size_t>(n);
    const bool available = !FileActionRunning() && listsMatch_ &&
                           ListActionsAvailable(ListTotals[i], ListSelected[i], acDefSelAll->isChecked());
    for (QAction* action : listActions_[i])
        if (action != nullptr) action->setEnabled(available);
}

// --- Copy and delete ------------------------------------------------------------------------

void TfrmMain::acSrcMissCopyExecute() { CopyEntries(::srcMiss); }
void TfrmMain::acDstMissCopyExecute() { CopyEntries(::dstMiss); }
void TfrmMain::acSrcNewCopyExecute() { CopyEntries(::srcNewer); }
void TfrmMain::acDstNewCopyExecute() { CopyEntries(::dstNewer); }
void TfrmMain::acSrcConflictCopyExecute() { CopyEntries(::srcConflict); }
void TfrmMain::acDstConflictCopyExecute() { CopyEntries(::dstConflict); }
void TfrmMain::acSrcDupDelExecute() { DeleteEntries(::srcDups); }
void TfrmMain::acDstDupDelExecute() { DeleteEntries(::dstDups); }
void TfrmMain::acSrcConflictDelExecute() { DeleteEntries(::srcConflict); }
void TfrmMain::acDstConflictDelExecute() { DeleteEntries(::dstConflict); }

bool TfrmMain::FileActionRunning() const { return fileActions_ != nullptr && fileActions_->Running(); }

// A run goes on from the event loop; until it ends the file actions and the scan wait.
void TfrmMain::CopyEntries(TListNumber list) {
    if (FileActionRunning() || !ListsOfShownFolders()) return;
    TFileActionJob job =
        FileActionJob(list, TFileAction::Copy, ScanSrcRoot, ScanDstRoot, acDefSelAll->isChecked(), ScanReach);
    job.UseTrash = acUseTrash->isChecked(); // for the versions that the copies replace
    job.Roots = LastScanStats().Roots;
    pnlCopyNotes->Clear();
    fileActions_->Start(job, acSilent->isChecked());
    if (!FileActionRunning()) return; // over at once
    for (int n = 0; n < kListCount; ++n) UpdateListActions(n);
    acScan->setEnabled(false);
}

// Deletes never run silently, and a large one asks first, with the Silent option too.
void TfrmMain::DeleteEntries(TListNumber list) {
    if (FileActionRunning() || !ListsOfShownFolders()) return;
    TFileActionJob job =
        FileActionJob(list, TFileAction::Delete, ScanSrcRoot, ScanDstRoot, acDefSelAll->isChecked(), ScanReach);
    job.UseTrash = acUseTrash->isChecked();
    job.Roots = LastScanStats().Roots;
    if (!DeleteConfirmed(job)) return;
    pnlCopyNotes->Clear();
    fileActions_->Start(job, false);
    if (!FileActionRunning()) return;
    for (int n = 0; n < kListCount; ++n) UpdateListActions(n);
    acScan->setEnabled(false);
}

bool TfrmMain::DeleteConfirmed(const TFileActionJob& job) {
    const TWorkSet work = WorkSetOf(*resultLists_, job);
    const bool source = IsSourceList(job.List);
    const TScanStats& stats = LastScanStats();
    if (!DeleteNeedsConfirmation(job, work, source ? stats.SrcFiles : stats.DstFiles)) return true;
    const int question = work.Files == 1 ? (job.UseTrash ? kTextDeleteOneToTrash : kTextDeleteOneForGood)
                                         : (job.UseTrash ? kTextDeleteManyToTrash : kTextDeleteManyForGood);
    const TNumberSeparators separators = UserSeparators();
    const std::string size =
        FormatText("%.0n ", {work.Bytes}, separators) + LangText(work.Bytes == 1 ? kTextByte : kTextBytes);
    // The lists belong to the folders shown (checked by the caller): the folder as its field shows it.
    const std::string folder = PathText(ShownFolder(source ? TSide::Source : TSide::Destination)).toStdString();
    const std::string text = work.Files == 1 ? FormatText(LangText(question), {size, folder}, separators)
                                             : FormatText(LangText(question), {work.Files, size, folder}, separators);
    QMessageBox box(QMessageBox::Warning, Text(kTextDeleteTitle), DisplayText(text),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("ConfirmDelete"));
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Ok)->setText(Text(kTextDeleteButton));
    box.button(QMessageBox::Cancel)->setText(Text(kTextCancel));
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return ExecModalBox(box) == QMessageBox::Ok;
}

// The bar's button: the offset that cancels the shift goes into its field, and the scan runs
// again with it.
void TfrmMain::TimeShiftApply(bool changeDestination, int newOffset) {
    (changeDestination ? dstTZ : srcTZ)->setValue(newOffset);
    UpdateScanAction();
    if (acScan->isEnabled()) acScanExecute();
}

// --- Closing --------------------------------------------------------------------------------

void TfrmMain::acExitExecute() { close(); }

void TfrmMain::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    if (canClose)
        event->accept();
    else
        event->ignore();
}

// Refused while a scan runs, saying so. While a copy or delete runs, the user may stop it: the
// window then closes once the run has ended cleanly (the file at hand is finished or left as it was).
void TfrmMain::FormCloseQuery(bool& canClose) {
    canClose = !Scanning();
    if (!canClose) {
        QMessageBox box(QMessageBox::Information, Text(kTextScanRunningTitle), Text(kTextScanRunning),
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("ScanRunning"));
        ExecModalBox(box);
        return;
    }
    if (FileActionRunning()) {
        canClose = false;
        if (closeAfterRun_) return; // stopping already
        QMessageBox box(QMessageBox::Question, Text(kTextStopTitle), DisplayText(kTextStopQuestion),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setObjectName(QStringLiteral("StopFileAction"));
        box.button(QMessageBox::Yes)->setText(Text(kTextStopAndClose));
        box.button(QMessageBox::No)->setText(Text(kTextKeepRunning));
        box.setDefaultButton(QMessageBox::No);
        if (ExecModalBox(box) != QMessageBox::Yes) return;
        if (FileActionRunning()) {
            closeAfterRun_ = true;
            fileActions_->Cancel();
            return;
        }
        canClose = !Scanning(); // the run ended while the question was open
        if (!canClose) return;
    }
    SaveSettingsAtClose();
    CloseAllHelp();
}
