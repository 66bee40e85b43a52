// The main window's presets, window placement and column layouts: the preset editor created
// right after the window, the preset box filled from the editor's list, a preset or the Last
// record put onto the controls, and what the window stores at its first show and at its close.
#include "app/Main.h"

#include "app/PathText.h"
#include "i18n/Format.h"
#include "i18n/Global.h"
#include "settings/Presets.h"
#include "settings/RegistryUtils.h"
#include "app/ScanFilters.h"
#include "app/WindowPlacementQt.h"
#include "platform/Utf8.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QStringList>

namespace {

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

} // namespace

// Loads the presets, gives them to the editor, fills the box and applies the stored selection,
// or with none the Last record. What could not be read is told with the first show's findings.
void TfrmMain::CreatePresetEditor() {
    TPresetsLoad load = LoadPresets(PresetOfControls());
    frmFilters = new TfrmFilters(std::move(load.Presets), this);
    connect(frmFilters, &TfrmFilters::PresetsSaved, this, &TfrmMain::PresetEditorClosed);
    FillPresetBox();
    cbPresets->setCurrentIndex(load.Selected);
    if (load.Last) ApplyLastRecord(*load.Last);
    cbPresetsChange();
    if (load.Error) presetsError_ = std::make_unique<TSettingsError>(std::move(*load.Error));
}

// The presets in their order, then the editor entry; no entry selected.
void TfrmMain::FillPresetBox() {
    QStringList texts;
    for (const std::string& text : PresetBoxTexts(frmFilters->Presets())) texts << FromUtf8(text);
    cbPresets->clear();
    cbPresets->addItems(texts);
    cbPresets->setCurrentIndex(-1);
}

TScanFilters TfrmMain::PresetOfControls() const {
    TScanFilters settings;
    settings.DoSubs = chkDoSubs->isChecked();
    settings.DoHidden = chkDoHidden->isChecked();
    settings.OneFileSystem = chkOneFileSystem->isChecked();
    settings.ByContent = rbByContent->isChecked();
    settings.Threshold = spTimeTheshold->value();
    // The settings hold the folders as UTF-8, the trees as native paths (the same bytes on Linux).
    settings.SrcPath = platform::Utf8FromNative(srcFolders->SelectedPath());
    settings.DstPath = platform::Utf8FromNative(dstFolders->SelectedPath());
    settings.InclFilters = InclFilters.toStdString();
    settings.ExclFilters = ExclFilters.toStdString();
    return settings;
}

// Runs while ApplyingPreset is set: the trees follow the path fields without clearing the box.
void TfrmMain::ApplyPreset(const TScanFilters& preset) {
    chkDoSubs->setChecked(preset.DoSubs);
    chkDoHidden->setChecked(preset.DoHidden);
    chkOneFileSystem->setChecked(preset.OneFileSystem);
    (preset.ByContent ? rbByContent : rbByDate)->setChecked(true);
    spTimeTheshold->setValue(preset.Threshold);
    srcPath->setText(PathText(platform::NativeFromUtf8(preset.SrcPath)));
    dstPath->setText(PathText(platform::NativeFromUtf8(preset.DstPath)));
    InclFilters = FromUtf8(InclFiltersToApply(preset));
    ExclFilters = FromUtf8(preset.ExclFilters);
    ShowFiltersInForce();
    frmFilters->SelectPreset(&preset);
}

// The line under the preset box: shown while the name filters differ from the defaults, cut to
// its width with the whole text as its hint.
void TfrmMain::ShowFiltersInForce() {
    const bool defaults = InclFilters.toStdString() == kDefaultInclFilters &&
                          ExclFilters.toStdString() == kDefaultExclFilters;
    lblFiltersInForce->setVisible(!defaults);
    if (defaults) return;
    QStringList parts;
    if (InclFilters.toStdString() != kDefaultInclFilters)
        parts << QString::fromStdString(FormatText(LangText(757), {InclFilters.toStdString()}));
    if (ExclFilters.toStdString() != kDefaultExclFilters)
        parts << QString::fromStdString(FormatText(LangText(758), {ExclFilters.toStdString()}));
    const QString whole = parts.join(QStringLiteral("  "));
    const int width = std::max(lblFiltersInForce->width(), 1);
    lblFiltersInForce->setText(lblFiltersInForce->fontMetrics().elidedText(whole, Qt::ElideRight, width));
    lblFiltersInForce->setToolTip(whole + QLatin1Char('\n') + QString::fromStdString(LangText(759)));
}

// The seven values of the Last record; the filter texts stay those the window was created with.
void TfrmMain::ApplyLastRecord(const TScanFilters& last) {
    chkDoSubs->setChecked(last.DoSubs);
    chkDoHidden->setChecked(last.DoHidden);
    chkOneFileSystem->setChecked(last.OneFileSystem);
    (last.ByContent ? rbByContent : rbByDate)->setChecked(true);
    spTimeTheshold->setValue(last.Threshold);
    srcFolders->SelectFolder(platform::NativeFromUtf8(last.SrcPath));
    dstFolders->SelectFolder(platform::NativeFromUtf8(last.DstPath));
}

// The editor has stored its presets (or kept them after a failure it told): the box is filled
// anew and shows the preset selected in the editor, which is applied.
void TfrmMain::PresetEditorClosed(int presetToSelect) {
    if (destroying_) return;
    FillPresetBox();
    cbPresets->setCurrentIndex(presetToSelect);
    cbPresetsChange();
}

// The first show's placement and the eight column layouts, with what loading the presets could
// not read, told in one message.
void TfrmMain::LoadPlacementAndLayouts() {
    std::optional<TSettingsError> error;
    if (presetsError_) error = std::move(*presetsError_);
    presetsError_.reset();
    LoadWidgetPlacement(*this, kMainWindowName, true, TCenterKind::DesktopCenter, error);
    // The designed widths, widened to the titles of the language in use; stored widths win.
    ApplyColumnTitles(true);
    for (int n = 0; n < kListCount; ++n)
        LoadHeaderLayout(*List(n)->Header(), kListLayoutNames[static_cast<std::size_t>(n)], error);
    if (error) ReportSettingsError(*error);
}

// The close's settings in one write: the preset selection (with none, the Last record), the
// placement, the last folders, the column layouts.
void TfrmMain::SaveSettingsAtClose() {
    try {
        TSettingsBatch batch;
        const int entry = cbPresets->currentIndex();
        StorePresetSelection(PresetOfEntry(frmFilters->Presets(), entry) != nullptr ? entry : -1,
                             PresetOfControls());
        SaveWidgetPlacement(*this, kMainWindowName, true);
        StoreLastFolders(platform::Utf8FromNative(srcFolders->SelectedPath()),
                         platform::Utf8FromNative(dstFolders->SelectedPath()));
        for (int n = 0; n < kListCount; ++n)
            SaveHeaderLayout(*List(n)->Header(), kListLayoutNames[static_cast<std::size_t>(n)]);
        batch.Commit();
    } catch (const ERegistryError& failure) {
        // The window closes all the same; the user learns that the settings were not kept, once a
        // run: a problem of the settings file told at start has said so already.
        if (problemShown_) return;
        problemShown_ = true;
        TellSettingsProblem(FromUtf8(SaveFailure(failure).Text()), true);
    }
}
