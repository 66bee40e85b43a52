// TfrmMain: the program's main window — the two folder sides, the comparison options, scans
// started and cancelled from the window, the eight result lists with their counters and file
// actions, the status bar and the menus.
#pragma once

#include "app/FileList.h"
#include "app/ScanRules.h"
#include "app/ShellControls.h"
#include "app/StatusBar.h"
#include "controls/ElasticWidgets.h"
#include "controls/ImgBut.h"
#include "engine/FileActions.h"
#include "engine/ScanThread.h"

#include <QMainWindow>

#include <array>
#include <memory>
#include <string>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTimer;
struct TScanFilters;
struct TSettingsError;
class TFileActionRunner;
class TFoldersChangedBar;
class TScanProblemsBar;
class TCopyNotesBar;
class TfrmAbout;
class TfrmFilters;
class TScanHandOver;
class TTimeShiftBar;
class TWindowResultLists;
class TVersionCheck;

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // --- Components ----------------------------------------------------------------------
    QAction *acScan, *acCancel, *acExit;
    QAction *acSrcMissCopy, *acDstMissCopy, *acSrcNewCopy, *acDstNewCopy, *acSrcDupDel, *acDstDupDel;
    QAction *acSrcConflictCopy, *acSrcConflictDel, *acDstConflictCopy, *acDstConflictDel;
    QAction *acHelp, *acAbout, *acBrowseHome, *acBrowseOrder, *acBrowseProduct;
    QAction *acTips, *acDefSelAll, *acSilent, *acUseTrash;
    QAction* acSelectAll; // Ctrl+A in the focused result list

    QMenu *mnuFile, *mnuLanguages, *mnuOptions, *mnuHelp, *mnuBrowseTo;
    QAction *Scan1, *N1, *Exit1, *ShowToolTips1, *FileSelectionNeeded1, *SilentOperation1, *UseTrash1;
    QAction *HelpContents1, *About1, *Homepage1, *Homepage2, *OrderPage1;

    QWidget* pnlMain;
    QGroupBox *gbSource, *gbDestination, *gbSettings, *gbDups, *gbAction;
    TShellTree *srcFolders, *dstFolders;
    TShellPathEdit *srcPath, *dstPath;
    TShellLink *jsl1, *jsl2;
    QLabel *lblSrcTZ, *lblDstTZ, *lblTimeTheshold;
    QSpinBox *srcTZ, *dstTZ, *spTimeTheshold;
    QComboBox* cbPresets;
    QLabel* lblFiltersInForce; // the name filters in force, when they are not the defaults
    QCheckBox *chkDoSubs, *chkDoHidden, *chkOneFileSystem, *chkByNameSize;
    QRadioButton *rbByContent, *rbByDate;
    TImageButton *butScan, *butExitCancel;

    QTabWidget* pcResults;
    QWidget *tsMissing, *tsNewer, *tsDuplicates, *tsConflict, *tsBrowser;
    TFileList *srcMiss, *dstMiss, *srcNewer, *dstNewer, *srcDups, *dstDups, *srcConflict, *dstConflict;
    TShellList *srcFiles, *dstFiles;
    TImageButton *butSrcMissCopy, *butDstMissCopy, *butSrcNewCopy, *butDstNewCopy, *butSrcDupDel, *butDstDupDel;
    TImageButton *butSrcConflictDel, *butSrcConflictCopy, *butDstConflictCopy, *butDstConflictDel;
    TStatusBar* sbStatus;
    TTimeShiftBar* pnlTimeShift; // offers the offset that cancels a whole-hour shift
    TScanProblemsBar* pnlScanProblems; // the folders and files the last scan could not read
    TFoldersChangedBar* pnlFoldersChanged; // the folders shown are not those of the lists
    TCopyNotesBar* pnlCopyNotes; // what the last run's copies could not keep of their sources
    TfrmAbout* frmAbout = nullptr; // made at its first showing
    QTimer *Timer1, *Timer3;
    TfrmFilters* frmFilters = nullptr; // the preset editor, created right after the window

    // --- Fields ----------------------------------------------------------------------------
    bool FirstShowPending = true;
    std::unique_ptr<TScanThread> ScanThread;
    NativeString ScanSrcRoot, ScanDstRoot;
    TScanReach ScanReach; // what the last scan looked at, for the clean-up after a delete
    QString InclFilters, ExclFilters;
    bool ApplyingPreset = false;
    std::unique_ptr<TElasticWidgets> ElasticMain, ElasticMissing, ElasticNewer, ElasticDups, ElasticConflict,
        ElasticConflictButtons, ElasticBrowser;
    TListCounters ListTotals{}, ListSelected{};
    std::unique_ptr<TVersionCheck> VersionCheck; // the check of this run, once Timer1 has fired

    // How a scan started from the window runs its worker (tests and benchmarks tune it).
    struct TScanTuning {
        unsigned LookupThreads = 0;         // 0: from the machine
        std::size_t WorkerQueue = 4096;     // records the walk may decide ahead
        std::size_t HandOverCapacity = 16384; // results waiting for the window
    } ScanTuning;

    // The result list of a list number, and the list number of a list (-1 for none).
    TFileList* List(int n) const { return lists_[static_cast<std::size_t>(n)]; }
    int ListNumber(const TFileListModel& model) const;
    bool Scanning() const { return ScanThread != nullptr; }
    // The statistics of the last finished scan.
    const TScanStats& LastScanStats() const;
    // The scan's sink and its delivery to the lists; tests hand problems to it as a scan would.
    TScanHandOver& HandOver() const { return *handOver_; }
    // True once the deferred start-up step has run.
    bool Ready() const { return ready_; }
    // The folder a side shows: the folder its path field names, which its tree shows too; empty
    // while the field names no existing folder by an absolute path.
    NativeString ShownFolder(TSide side) const;
    // Whether the lists were made from the folders shown (true before the first scan). Only then
    // may their file actions run, which work relative to ScanSrcRoot and ScanDstRoot.
    bool ListsOfShownFolders() const;
    // Whether a settings problem was told in this run. Under --quit-after-start no box waits for
    // a click: the problem goes to standard error, and the program's exit status says so.
    bool SettingsProblemTold() const { return settingsProblemTold_; }

    // --- Lifecycle ---------------------------------------------------------------------------
    void FormCreate();
    void FormShow();
    void FormResize();
    void FormCloseQuery(bool& canClose);
    void acExitExecute();
    void Timer1Timer();
    void Timer3Timer();

    // --- Folder sides and options ------------------------------------------------------------
    void jsl1Change();
    void jsl2Change();
    void srcPathChange();
    void dstPathChange();
    void chkDoSubsClick();
    void chkDoHiddenClick();
    void chkByNameSizeClick();
    void cbPresetsChange();
    void acTipsExecute();
    void acDefSelAllExecute();
    void acSilentExecute();
    void acUseTrashExecute();
    void acHelpExecute();
    void acAboutExecute();
    void acBrowseHomeExecute();
    void acBrowseOrderExecute();
    void acBrowseProductExecute();
    void acSelectAllExecute();

    // --- Language ------------------------------------------------------------------------------
    void SelectLanguage(std::string& note);
    void ApplyLanguageTexts();
    void mnuLanguagesClick(QAction* item);

    // --- Scan control --------------------------------------------------------------------------
    void UpdateScanAction();
    void acScanExecute();
    void acCancelExecute();
    void OnScanDone();
    void pcResultsChange();
    void ShowListCounts(int n);
    QString ShortenPathToWidth(const QString& path, int width) const;
    void ShowSrcFolder(const NativeString& path);
    void ShowDstFolder(const NativeString& path);

    // --- Result lists ----------------------------------------------------------------------------
    void FileListAddItem(TFileListModel& list, const TFileEntry& entry);
    void FileListDeletion(TFileListModel& list, const TFileEntry& entry);
    void FileListSelectItem(TFileListModel& list, const TFileEntry& entry, bool selected);
    void UpdateListActions(int n);

    // --- Copy and delete -------------------------------------------------------------------------
    void acSrcMissCopyExecute();
    void acDstMissCopyExecute();
    void acSrcNewCopyExecute();
    void acDstNewCopyExecute();
    void acSrcConflictCopyExecute();
    void acDstConflictCopyExecute();
    void acSrcDupDelExecute();
    void acDstDupDelExecute();
    void acSrcConflictDelExecute();
    void acDstConflictDelExecute();
    void CopyEntries(TListNumber list);
    void DeleteEntries(TListNumber list);
    // Asks before a large delete run (DeleteNeedsConfirmation), naming the files, their size,
    // the folder and whether they go to the trash; true when the run may start.
    bool DeleteConfirmed(const TFileActionJob& job);
    // The copy or delete run in progress (none between runs); tests tune and watch it.
    TFileActionRunner& FileActions() const { return *fileActions_; }
    bool FileActionRunning() const;

    // --- Time shift ------------------------------------------------------------------------------
    void TimeShiftApply(bool changeDestination, int newOffset);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window's design: creates and places the components (MainDesign.cpp).
    void CreateComponents();
    void CreateActions();
    void CreateMenus();
    void CreateSides();
    void CreateResults();
    void ConnectHandlers();
    void SetTabOrder();
    // Places the designed controls for the containers' sizes of now, as the layout groups
    // take them at the first showing.
    void PlaceDesigned();
    // Keeps the lists and their buttons on the full height of their tabs.
    void FollowHeights();

    void FolderFollowing(TShellTree* tree, TShellPathEdit* path);
    void PathFollowing(TShellPathEdit* path, TShellTree* tree);
    void WriteOption(QAction* action, const char* setting);
    void ShowSettingsProblem();
    void ReportSettingsError(const std::exception& e);
    void ReportSettingsError(const TSettingsError& error);
    void ReportSettingsError(const QString& text);
    // A settings message: on standard error under --quit-after-start, otherwise a box, which
    // waits for its click when `wait` is set (the window is closing).
    void TellSettingsProblem(const QString& text, bool wait);
    void AfterListChange(int n);
    void WidenSizeColumns();
    void ShowFiltersInForce();
    void ApplyColumnTitles(bool widen);
    void RestoreLastFolders();
    void UpdatePathField(TSide side);
    void UpdateFoldersChanged();
    void ShowScanProblems();
    void FocusAfterScan();
    void ShowScanProblemsNote();
    void LayOutStatusPanels();
    bool FilterTextsUsable();
    void CheckCurrentLanguage();

    // Presets, window placement and column layouts (MainPresets.cpp).
    void CreatePresetEditor();
    void FillPresetBox();
    TScanFilters PresetOfControls() const;
    void ApplyPreset(const TScanFilters& preset);
    void ApplyLastRecord(const TScanFilters& last);
    void PresetEditorClosed(int presetToSelect);
    void LoadPlacementAndLayouts();
    void SaveSettingsAtClose();

    std::array<TFileList*, kListCount> lists_{};
    std::array<std::int64_t, kListCount> largestSizes_{}; // of the entries each list has had since the scan began
    std::array<std::array<QAction*, 2>, kListCount> listActions_{};
    TScanHandOver* handOver_ = nullptr;
    std::unique_ptr<TWindowResultLists> resultLists_;
    TFileActionRunner* fileActions_ = nullptr;
    std::unique_ptr<TImageList> imgBut_;
    std::unique_ptr<TSettingsError> presetsError_; // read failures of the loading, told at the first show
    QObject* tipSwitch_ = nullptr;
    bool loading_ = true;
    bool destroying_ = false;
    bool ready_ = false;
    bool problemShown_ = false; // a problem of the settings file was told: once a run
    bool settingsProblemTold_ = false;
    bool cursorSet_ = false;
    bool listsMatch_ = true;     // ListsOfShownFolders, as last worked out
    bool closeAfterRun_ = false; // the user chose to stop the file action and close
};
