// The language texts of the main window, by number, in a fixed order.
#include "app/Main.h"

#include "app/CopyNotesBar.h"
#include "app/FoldersChangedBar.h"
#include "app/ScanProblemsBar.h"
#include "app/TimeShiftBar.h"

#include "controls/HeaderTitles.h"
#include "i18n/Global.h"
#include "i18n/HelpViewer.h"
#include "pairview/PairOpening.h"
#include "app/ScanFilters.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

namespace {

QString Text(int n) { return QString::fromStdString(LangText(n)); }

void Texts(QAction* action, int caption, int hint = 0) {
    action->setText(Text(caption));
    if (hint != 0) action->setToolTip(Text(hint));
}

template <typename T> void Texts(T* control, int caption, int hint) {
    control->setText(Text(caption));
    control->setToolTip(Text(hint));
}

void Texts(QGroupBox* box, int caption, int hint) {
    box->setTitle(Text(caption));
    box->setToolTip(Text(hint));
}

} // namespace

void TfrmMain::ApplyLanguageTexts() {
    mnuFile->setTitle(Text(300));
    mnuLanguages->setTitle(Text(301));
    mnuOptions->setTitle(Text(302));
    mnuHelp->setTitle(Text(303));
    mnuBrowseTo->setTitle(Text(304));

    Texts(acScan, 101, 102);
    Texts(acCancel, 103, 104);
    Texts(acExit, 105, 106);
    Texts(acSrcMissCopy, 107, 108);
    Texts(acDstMissCopy, 109, 110);
    Texts(acSrcNewCopy, 111, 112);
    Texts(acDstNewCopy, 113, 114);
    Texts(acSrcDupDel, 115, 116);
    Texts(acDstDupDel, 115, 116);
    Texts(acSrcConflictDel, 115, 116);
    Texts(acSrcConflictCopy, 107, 108);
    Texts(acDstConflictCopy, 109, 110);
    Texts(acDstConflictDel, 115, 116);
    Texts(acHelp, 117, 118);
    Texts(acBrowseHome, 121, 122);
    Texts(acBrowseOrder, 123, 124);
    Texts(acBrowseProduct, 125, 126);
    Texts(acAbout, 127, 128);
    Texts(acTips, 500);
    Texts(acDefSelAll, 501);
    Texts(acSilent, 502);
    Texts(acUseTrash, 860);

    Texts(gbSource, 129, 130);
    Texts(gbDestination, 131, 132);
    Texts(gbSettings, 133, 134);
    Texts(chkDoSubs, 135, 136);
    Texts(chkDoHidden, 137, 138);
    Texts(chkOneFileSystem, 183, 184);
    Texts(gbDups, 139, 140);
    Texts(chkByNameSize, 141, 142);
    Texts(rbByContent, 143, 144);
    Texts(rbByDate, 145, 146);
    Texts(lblTimeTheshold, 147, 148);
    Texts(gbAction, 149, 150);
    auto tab = [this](QWidget* page, int caption, int hint) {
        const int i = pcResults->indexOf(page);
        pcResults->setTabText(i, Text(caption));
        pcResults->setTabToolTip(i, Text(hint));
    };
    tab(tsMissing, 151, 152);
    srcMiss->setToolTip(Text(154));
    dstMiss->setToolTip(Text(156));
    tab(tsNewer, 157, 158);
    srcNewer->setToolTip(Text(160));
    dstNewer->setToolTip(Text(162));
    tab(tsDuplicates, 163, 164);
    srcDups->setToolTip(Text(166));
    dstDups->setToolTip(Text(168));
    tab(tsConflict, 169, 170);
    srcConflict->setToolTip(Text(172));
    dstConflict->setToolTip(Text(174));
    tab(tsBrowser, 175, 176);
    srcFiles->setToolTip(Text(178));
    dstFiles->setToolTip(Text(180));
    Texts(lblSrcTZ, 181, 182);
    Texts(lblDstTZ, 181, 182);
    srcTZ->setToolTip(Text(182));
    dstTZ->setToolTip(Text(182));

    if (cbPresets->count() > 0) cbPresets->setItemText(cbPresets->count() - 1, Text(254));

    // Call point of the preset editor: TfrmFilters::ApplyLanguageTexts (its columns, boxes, labels
    // and buttons) runs here, after the main window's table, once the editor is part of the program.

    // At start the stored column widths have come in since the titles were first put on; at a
    // switch a column widens to its new title.
    ApplyColumnTitles(ready_);
    for (TShellList* files : {srcFiles, dstFiles}) files->ApplyLanguageTexts();

    // What assistive technology reads: the lists by their names and hints, the group boxes by
    // their titles and hints, the status bar and its panels.
    const int listNames[kListCount] = {153, 155, 159, 161, 165, 167, 171, 173};
    for (int n = 0; n < kListCount; ++n) {
        List(n)->setAccessibleName(Text(listNames[n]));
        List(n)->setAccessibleDescription(Text(listNames[n] + 1));
    }
    srcFiles->setAccessibleName(Text(177));
    srcFiles->setAccessibleDescription(Text(178));
    dstFiles->setAccessibleName(Text(179));
    dstFiles->setAccessibleDescription(Text(180));
    for (QGroupBox* box : {gbSource, gbDestination, gbSettings, gbDups, gbAction}) {
        box->setAccessibleName(box->title());
        box->setAccessibleDescription(box->toolTip());
    }
    sbStatus->setAccessibleName(Text(766));
    sbStatus->SetPanelName(0, Text(767));
    sbStatus->SetPanelName(1, Text(768));
    sbStatus->SetPanelName(2, Text(769));

    // The message bars, the status note and the path fields' hints say what they say anew.
    pnlTimeShift->ApplyLanguageTexts();
    pnlScanProblems->ApplyLanguageTexts();
    pnlCopyNotes->ApplyLanguageTexts();
    pairview::ApplyPairViewTexts(*this);
    pnlFoldersChanged->ApplyLanguageTexts();
    ShowScanProblemsNote();
    ShowFiltersInForce();
    if (!loading_) UpdateScanAction();
    pcResultsChange(); // the counts' words

    if (frmFilters != nullptr) frmFilters->ApplyLanguageTexts();
    // The help window, when it is open, takes the new language's title.
    ApplyHelpTexts();
}

// The columns of the result lists; the folder column names its side's folder. With `widen`, a
// column narrower than its title widens to it.
void TfrmMain::ApplyColumnTitles(bool widen) {
    const QString name = Text(750);
    const QString size = Text(751);
    const QString modified = Text(752);
    for (int n = 0; n < kListCount; ++n) {
        List(n)->Model().SetColumnTitles({name, Text(IsSourceList(n) ? 177 : 179), size, modified});
        if (widen) WidenSectionsToTitles(*List(n)->Header());
    }
}
