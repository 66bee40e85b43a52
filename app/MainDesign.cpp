// The design of the main window: its components, where they sit, and how their heights follow
// the window. Widths follow through the proportional layout groups (Main.cpp, FormResize).
#include "app/Main.h"

#include "app/CopyNotesBar.h"
#include "app/FoldersChangedBar.h"
#include "app/ScanProblemsBar.h"
#include "app/TimeShiftBar.h"

#include "controls/ProgramIcons.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <vector>

namespace {

constexpr int kGap = 6;
constexpr int kMainHeight = 336;     // the panel of the two sides, the settings and the actions
constexpr int kMiddleWidth = 280;    // the settings and action groups between the two sides
constexpr int kActionHeight = 76;
constexpr int kButtonHeight = 36;
constexpr int kActionButtonWidth = 112;
constexpr int kButtonPictureSize = 24;
constexpr int kTimer1Interval = 2000; // the version check starts this long after creation
constexpr int kTimer3Interval = 50;   // the deferred start-up step, after the first showing

template <typename T> T* Named(T* object, const char* name) {
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

} // namespace

void TfrmMain::CreateComponents() {
    imgBut_ = MakeButtonImages(kButtonPictureSize, devicePixelRatioF(), nullptr);
    CreateActions();
    CreateMenus();

    auto* central = Named(new QWidget(this), "pnlClient");
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    pnlMain = Named(new QWidget(central), "pnlMain");
    pnlMain->setFixedHeight(kMainHeight);
    CreateSides();
    pcResults = Named(new QTabWidget(central), "pcResults");
    CreateResults();
    // Panel 0 and 1: the source and destination side; panel 2, as wide as its text: what the
    // last scan could not read.
    sbStatus = Named(new TStatusBar(3, central), "sbStatus");
    pnlTimeShift = Named(new TTimeShiftBar(central), "pnlTimeShift");
    pnlScanProblems = Named(new TScanProblemsBar(central), "pnlScanProblems");
    pnlFoldersChanged = Named(new TFoldersChangedBar(acScan, central), "pnlFoldersChanged");
    pnlCopyNotes = Named(new TCopyNotesBar(central), "pnlCopyNotes");
    column->addWidget(pnlMain);
    column->addWidget(pnlFoldersChanged);
    column->addWidget(pnlScanProblems);
    column->addWidget(pnlCopyNotes);
    column->addWidget(pnlTimeShift);
    column->addWidget(pcResults, 1);
    column->addWidget(sbStatus);
    setCentralWidget(central);

    Timer1 = Named(new QTimer(this), "Timer1");
    Timer1->setSingleShot(true);
    Timer1->setInterval(kTimer1Interval);
    Timer3 = Named(new QTimer(this), "Timer3");
    Timer3->setSingleShot(true);
    Timer3->setInterval(kTimer3Interval);

    setMinimumSize(800, 480); // the sides keep room for their labels in every language
    resize(1000, 700);
}

void TfrmMain::CreateActions() {
    auto make = [this](const char* name, const QKeySequence& keys = {}) {
        auto* a = Named(new QAction(this), name);
        if (!keys.isEmpty()) a->setShortcut(keys);
        addAction(a);
        return a;
    };
    acScan = make("acScan", Qt::Key_F5);
    acScan->setEnabled(false); // until two folders allow a scan
    acCancel = make("acCancel", Qt::Key_Escape);
    acCancel->setEnabled(false);
    acExit = make("acExit", QKeySequence(Qt::CTRL | Qt::Key_Q));
    acSrcMissCopy = make("acSrcMissCopy");
    acDstMissCopy = make("acDstMissCopy");
    acSrcNewCopy = make("acSrcNewCopy");
    acDstNewCopy = make("acDstNewCopy");
    acSrcDupDel = make("acSrcDupDel");
    acDstDupDel = make("acDstDupDel");
    acSrcConflictCopy = make("acSrcConflictCopy");
    acSrcConflictDel = make("acSrcConflictDel");
    acDstConflictCopy = make("acDstConflictCopy");
    acDstConflictDel = make("acDstConflictDel");
    listActions_ = {{{acSrcMissCopy, nullptr},
                     {acDstMissCopy, nullptr},
                     {acSrcNewCopy, nullptr},
                     {acDstNewCopy, nullptr},
                     {acSrcDupDel, nullptr},
                     {acDstDupDel, nullptr},
                     {acSrcConflictCopy, acSrcConflictDel},
                     {acDstConflictCopy, acDstConflictDel}}};
    for (const auto& pair : listActions_)
        for (QAction* a : pair)
            if (a != nullptr) a->setEnabled(false);
    acHelp = make("acHelp", Qt::Key_F1);
    acAbout = make("acAbout");
    acBrowseHome = make("acBrowseHome");
    acBrowseOrder = make("acBrowseOrder");
    acBrowseProduct = make("acBrowseProduct");
    // The options, in their designed states (used when nothing is stored yet).
    auto option = [&make](const char* name, bool checked) {
        QAction* a = make(name);
        a->setCheckable(true);
        a->setChecked(checked);
        return a;
    };
    acTips = option("acTips", true);
    acDefSelAll = option("acDefSelAll", false);
    acSilent = option("acSilent", false);
    acUseTrash = option("acUseTrash", true);
    acSelectAll = make("acSelectAll", QKeySequence(Qt::CTRL | Qt::Key_A));
}

void TfrmMain::CreateMenus() {
    QMenuBar* bar = menuBar();
    mnuFile = Named(bar->addMenu(QString()), "mnuFile");
    Scan1 = acScan;
    mnuFile->addAction(Scan1);
    N1 = mnuFile->addSeparator();
    Exit1 = acExit;
    mnuFile->addAction(Exit1);

    mnuLanguages = Named(bar->addMenu(QString()), "mnuLanguages");

    mnuOptions = Named(bar->addMenu(QString()), "mnuOptions");
    ShowToolTips1 = acTips;
    FileSelectionNeeded1 = acDefSelAll;
    SilentOperation1 = acSilent;
    UseTrash1 = acUseTrash;
    mnuOptions->addAction(ShowToolTips1);
    mnuOptions->addAction(FileSelectionNeeded1);
    mnuOptions->addAction(SilentOperation1);
    mnuOptions->addAction(UseTrash1);

    mnuHelp = Named(bar->addMenu(QString()), "mnuHelp");
    HelpContents1 = acHelp;
    mnuHelp->addAction(HelpContents1);
    mnuBrowseTo = Named(mnuHelp->addMenu(QString()), "mnuBrowseTo");
    Homepage1 = acBrowseHome;
    Homepage2 = acBrowseProduct;
    OrderPage1 = acBrowseOrder;
    mnuBrowseTo->addAction(Homepage1);
    mnuBrowseTo->addAction(Homepage2);
    mnuBrowseTo->addAction(OrderPage1);
    mnuHelp->addSeparator();
    About1 = acAbout;
    mnuHelp->addAction(About1);
}

void TfrmMain::CreateSides() {
    auto side = [this](const char* box, const char* tree, const char* path, const char* label, const char* spin,
                       QGroupBox*& gb, TShellTree*& folders, TShellPathEdit*& edit, QLabel*& lbl, QSpinBox*& tz) {
        gb = Named(new QGroupBox(pnlMain), box);
        auto* layout = new QVBoxLayout(gb);
        folders = Named(new TShellTree(gb), tree);
        edit = Named(new TShellPathEdit(gb), path);
        auto* row = new QHBoxLayout;
        lbl = Named(new QLabel(gb), label);
        tz = Named(new QSpinBox(gb), spin);
        tz->setRange(-26, 26);
        tz->setValue(0);
        lbl->setBuddy(tz);
        row->addWidget(lbl);
        row->addWidget(tz);
        row->addStretch(1);
        layout->addWidget(folders, 1);
        layout->addWidget(edit);
        layout->addLayout(row);
    };
    side("gbSource", "srcFolders", "srcPath", "lblSrcTZ", "srcTZ", gbSource, srcFolders, srcPath, lblSrcTZ, srcTZ);
    side("gbDestination", "dstFolders", "dstPath", "lblDstTZ", "dstTZ", gbDestination, dstFolders, dstPath,
         lblDstTZ, dstTZ);

    gbSettings = Named(new QGroupBox(pnlMain), "gbSettings");
    auto* settings = new QVBoxLayout(gbSettings);
    settings->setSpacing(2);
    cbPresets = Named(new QComboBox(gbSettings), "cbPresets");
    chkDoSubs = Named(new QCheckBox(gbSettings), "chkDoSubs");
    chkDoSubs->setChecked(true);
    chkDoHidden = Named(new QCheckBox(gbSettings), "chkDoHidden");
    chkDoHidden->setChecked(false);
    chkOneFileSystem = Named(new QCheckBox(gbSettings), "chkOneFileSystem");
    chkOneFileSystem->setChecked(false);
#ifdef _WIN32
    // On Windows a folder of another volume is mounted as a reparse point, which the scan never
    // enters: the walk keeps to one file system anyway, and the box would change nothing.
    chkOneFileSystem->hide();
#endif
    gbDups = Named(new QGroupBox(gbSettings), "gbDups");
    auto* dups = new QVBoxLayout(gbDups);
    dups->setSpacing(2);
    chkByNameSize = Named(new QCheckBox(gbDups), "chkByNameSize");
    chkByNameSize->setTristate(true);
    chkByNameSize->setCheckState(Qt::PartiallyChecked);
    chkByNameSize->setFocusPolicy(Qt::NoFocus); // shows what always holds: nothing to change
    rbByContent = Named(new QRadioButton(gbDups), "rbByContent");
    rbByDate = Named(new QRadioButton(gbDups), "rbByDate");
    rbByContent->setChecked(true);
    dups->addWidget(chkByNameSize);
    dups->addWidget(rbByContent);
    dups->addWidget(rbByDate);
    auto* threshold = new QHBoxLayout;
    lblTimeTheshold = Named(new QLabel(gbSettings), "lblTimeTheshold");
    spTimeTheshold = Named(new QSpinBox(gbSettings), "spTimeTheshold");
    spTimeTheshold->setRange(0, 86400);
    spTimeTheshold->setValue(2);
    lblTimeTheshold->setBuddy(spTimeTheshold);
    threshold->addWidget(lblTimeTheshold, 1);
    threshold->addWidget(spTimeTheshold);
    // The name filters in force, while a preset set others than the defaults.
    lblFiltersInForce = Named(new QLabel(gbSettings), "lblFiltersInForce");
    lblFiltersInForce->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lblFiltersInForce->hide();
    settings->addWidget(cbPresets);
    settings->addWidget(lblFiltersInForce);
    settings->addWidget(chkDoSubs);
    settings->addWidget(chkDoHidden);
    settings->addWidget(chkOneFileSystem);
    settings->addWidget(gbDups);
    settings->addLayout(threshold);
    settings->addStretch(1);

    gbAction = Named(new QGroupBox(pnlMain), "gbAction");
    auto* action = new QHBoxLayout(gbAction);
    butScan = Named(new TImageButton(gbAction), "butScan");
    butExitCancel = Named(new TImageButton(gbAction), "butExitCancel");
    for (TImageButton* b : {butScan, butExitCancel}) {
        b->SetImages(imgBut_.get());
        b->SetAlignment(TAlignment::taCenter);
        b->SetLayout(TTextLayout::tlCenter);
        b->setFixedSize(kActionButtonWidth, kButtonHeight);
        action->addWidget(b);
    }
    butScan->SetImageBaseIndex(ButtonImageBaseIndex(TProgramIcon::Scan));
    butScan->SetAction(acScan);
    butExitCancel->SetImageBaseIndex(ButtonImageBaseIndex(TProgramIcon::Exit));
    butExitCancel->SetAction(acExit);
}

void TfrmMain::CreateResults() {
    auto page = [this](const char* name, TProgramIcon icon) {
        auto* w = Named(new QWidget(pcResults), name);
        pcResults->addTab(w, ProgramIcon(icon), QString());
        w->installEventFilter(this);
        return w;
    };
    tsMissing = page("tsMissing", TProgramIcon::Missing);
    tsNewer = page("tsNewer", TProgramIcon::Newer);
    tsDuplicates = page("tsDuplicates", TProgramIcon::Duplicates);
    tsConflict = page("tsConflict", TProgramIcon::Conflict);
    tsBrowser = page("tsBrowser", TProgramIcon::Browser);

    auto list = [](QWidget* tab, const char* name) { return Named(new TFileList(tab), name); };
    srcMiss = list(tsMissing, "srcMiss");
    dstMiss = list(tsMissing, "dstMiss");
    srcNewer = list(tsNewer, "srcNewer");
    dstNewer = list(tsNewer, "dstNewer");
    srcDups = list(tsDuplicates, "srcDups");
    dstDups = list(tsDuplicates, "dstDups");
    srcConflict = list(tsConflict, "srcConflict");
    dstConflict = list(tsConflict, "dstConflict");
    lists_ = {srcMiss, dstMiss, srcNewer, dstNewer, srcDups, dstDups, srcConflict, dstConflict};

    auto button = [this](QWidget* tab, const char* name, TProgramIcon icon, QAction* action) {
        auto* b = Named(new TImageButton(tab), name);
        b->SetImages(imgBut_.get());
        b->SetImageBaseIndex(ButtonImageBaseIndex(icon));
        b->SetAlignment(TAlignment::taCenter);
        b->SetLayout(TTextLayout::tlCenter);
        b->SetAction(action);
        return b;
    };
    using enum TProgramIcon;
    butSrcMissCopy = button(tsMissing, "butSrcMissCopy", CopyToDestination, acSrcMissCopy);
    butDstMissCopy = button(tsMissing, "butDstMissCopy", CopyToSource, acDstMissCopy);
    butSrcNewCopy = button(tsNewer, "butSrcNewCopy", CopyToDestination, acSrcNewCopy);
    butDstNewCopy = button(tsNewer, "butDstNewCopy", CopyToSource, acDstNewCopy);
    butSrcDupDel = button(tsDuplicates, "butSrcDupDel", Delete, acSrcDupDel);
    butDstDupDel = button(tsDuplicates, "butDstDupDel", Delete, acDstDupDel);
    butSrcConflictDel = button(tsConflict, "butSrcConflictDel", Delete, acSrcConflictDel);
    butSrcConflictCopy = button(tsConflict, "butSrcConflictCopy", CopyToDestination, acSrcConflictCopy);
    butDstConflictCopy = button(tsConflict, "butDstConflictCopy", CopyToSource, acDstConflictCopy);
    butDstConflictDel = button(tsConflict, "butDstConflictDel", Delete, acDstConflictDel);

    srcFiles = Named(new TShellList(tsBrowser), "srcFiles");
    dstFiles = Named(new TShellList(tsBrowser), "dstFiles");
    jsl1 = Named(new TShellLink(srcFolders, srcFiles, this), "jsl1");
    jsl2 = Named(new TShellLink(dstFolders, dstFiles, this), "jsl2");
    SetTabOrder();
}

// Tab follows what the eye reads: the source side, the settings and actions, the destination
// side, then the tabs and each tab's lists with their buttons.
void TfrmMain::SetTabOrder() {
    const std::vector<QWidget*> order = {
        srcFolders, srcPath, srcTZ, cbPresets, chkDoSubs, chkDoHidden, chkOneFileSystem, rbByContent, rbByDate,
        spTimeTheshold, butScan, butExitCancel, dstFolders, dstPath, dstTZ, pcResults->tabBar(),
        srcMiss, butSrcMissCopy, dstMiss, butDstMissCopy,
        srcNewer, butSrcNewCopy, dstNewer, butDstNewCopy,
        srcDups, butSrcDupDel, dstDups, butDstDupDel,
        srcConflict, butSrcConflictDel, butSrcConflictCopy, dstConflict, butDstConflictCopy, butDstConflictDel,
        srcFiles, dstFiles};
    for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void TfrmMain::PlaceDesigned() {
    const int w = pnlMain->width();
    const int h = pnlMain->height();
    const int sides = w - kMiddleWidth - 4 * kGap;
    const int left = sides / 2;
    const int right = sides - left;
    const int middle = kGap + left + kGap;
    gbSource->setGeometry(kGap, kGap / 2, left, h - kGap);
    gbSettings->setGeometry(middle, kGap / 2, kMiddleWidth, h - 2 * kGap - kActionHeight);
    gbAction->setGeometry(middle, h - kGap / 2 - kActionHeight, kMiddleWidth, kActionHeight);
    gbDestination->setGeometry(middle + kMiddleWidth + kGap, kGap / 2, right, h - kGap);

    const QSize pageSize = pcResults->currentWidget()->size();
    auto pair = [&](QWidget* page, QWidget* a, QWidget* b) {
        page->resize(pageSize);
        const int both = pageSize.width() - 3 * kGap;
        a->setGeometry(kGap, kGap, both / 2, a->height());
        b->setGeometry(2 * kGap + both / 2, kGap, both - both / 2, b->height());
    };
    pair(tsMissing, srcMiss, dstMiss);
    pair(tsNewer, srcNewer, dstNewer);
    pair(tsDuplicates, srcDups, dstDups);
    pair(tsConflict, srcConflict, dstConflict);
    pair(tsBrowser, srcFiles, dstFiles);
    auto under = [](QWidget* list, TImageButton* b) { b->setGeometry(list->x(), b->y(), list->width(), kButtonHeight); };
    under(srcMiss, butSrcMissCopy);
    under(dstMiss, butDstMissCopy);
    under(srcNewer, butSrcNewCopy);
    under(dstNewer, butDstNewCopy);
    under(srcDups, butSrcDupDel);
    under(dstDups, butDstDupDel);
    // Two buttons under each conflict list, halving its width.
    auto halves = [](QWidget* list, TImageButton* first, TImageButton* second) {
        const int half = (list->width() - kGap) / 2;
        first->setGeometry(list->x(), first->y(), half, kButtonHeight);
        second->setGeometry(list->x() + half + kGap, second->y(), list->width() - half - kGap, kButtonHeight);
    };
    halves(srcConflict, butSrcConflictDel, butSrcConflictCopy);
    halves(dstConflict, butDstConflictCopy, butDstConflictDel);
    FollowHeights();
}

void TfrmMain::FollowHeights() {
    const QSize pageSize = pcResults->currentWidget()->size();
    const int listHeight = std::max(pageSize.height() - 3 * kGap - kButtonHeight, 0);
    const int buttonTop = kGap + listHeight + kGap;
    for (QWidget* page : {tsMissing, tsNewer, tsDuplicates, tsConflict, tsBrowser}) {
        page->resize(pageSize);
        for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (qobject_cast<TImageButton*>(child) != nullptr)
                child->move(child->x(), buttonTop);
            else if (page == tsBrowser)
                child->setGeometry(child->x(), kGap, child->width(), std::max(pageSize.height() - 2 * kGap, 0));
            else
                child->setGeometry(child->x(), kGap, child->width(), listHeight);
        }
    }
}
