// TfrmFilters: the preset editor, in which the user lists, adds, changes, deletes and reorders
// the presets. Every close stores the window's placement and all presets; there is no cancel.
//
// The main window creates it once, right after itself, with the presets LoadPresets gave, and
// keeps it until the end of the run:
//   frmFilters = new TfrmFilters(std::move(load.Presets), this);
//   connect(frmFilters, &TfrmFilters::PresetsSaved, this, ...refill cbPresets...);
// It applies a preset of the box with PresetOfEntry(frmFilters->Presets(), entry) and then
// frmFilters->SelectPreset(record); the editor entry shows the window, which is modal, and
// the main window goes on from PresetsSaved once it has closed.
#pragma once

#include "settings/Presets.h"

#include <QAbstractTableModel>
#include "controls/EscReleaseDialog.h"
#include <QLineEdit>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QFileSystemModel;
class QFrame;
class QGroupBox;
class QLabel;
class QToolButton;
class QRadioButton;
class QSpinBox;
class QTreeView;
class TImageButton;
class TImageList;
enum class TProgramIcon;

// The columns of the editor's list.
enum class TPresetColumn {
    Caption,
    InclFilters,
    ExclFilters,
    DoSubs,
    DoHidden,
    ByContent,
    Threshold,
    SrcPath,
    DstPath
};
inline constexpr int kPresetColumnCount = 9;

// The message for filter texts that cannot be used as masks, naming the text at fault; empty when
// both can. An empty include text stands for every file ("*"); an exclude text of no mask
// excludes nothing.
QString FilterTextsProblem(const std::string& inclFilters, const std::string& exclFilters);

// The cell text of a Boolean setting: a bullet (U+2022) for true, nothing for false.
QString BoolMark(bool value);

// The presets as the editor's list shows them: one row per preset of the list it is given (which
// must outlive it), nine columns. All changes to the list go through it, so the view follows.
class TPresetListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit TPresetListModel(TPresetList& presets, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // The cell text (display role only) and, for the marks and the threshold, the alignment.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The header texts of the nine columns, in column order.
    void SetHeaderTexts(const QStringList& texts);

    TScanFilters& Append(TScanFilters preset);
    void Remove(int row); // the preset is disposed
    void Move(int from, int to);
    // Shows the preset at `row` anew after its record was changed.
    void RowChanged(int row);

  private:
    TPresetList& presets_;
    QStringList headers_;
};

// A path field with completion from the file system. Its path is the platform's native string.
class TPathEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit TPathEdit(QWidget* parent = nullptr);

    std::string Path() const;
    void SetPath(const std::string& path);
    // Whether the text names an existing folder (a relative one from the working folder), or a
    // well-formed root on another machine (nothing is looked up there).
    bool PathExists() const;
    bool NamesRemoteRoot() const;
    // A relative path typed into the field becomes the absolute path it names from the program's
    // working folder; the field's text follows. A root on another machine stays as typed.
    void MakeAbsolute();

  protected:
    void focusOutEvent(QFocusEvent* event) override;
};

class TfrmFilters : public TEscReleaseDialog {
    Q_OBJECT
  public:
    // Takes the presets to edit; the window keeps them for the whole run.
    explicit TfrmFilters(TPresetList presets, QWidget* parent = nullptr);
    ~TfrmFilters() override;

    // The presets in their order; the records keep their addresses while they are in the list.
    const TPresetList& Presets() const { return presets_; }

    // Selects the node of this record and loads it into the fields (the focus step); nothing
    // when the record is not in the list. The main window calls it for every preset it applies.
    void SelectPreset(const TScanFilters* preset);
    // The place of the selected preset, -1 for none.
    int SelectedIndex() const;
    // The preset box entry of the preset that was selected at the last save, -1 for none.
    int PresetToSelect() const { return presetToSelect_; }

    // Puts the texts of the current language onto the window's controls.
    void ApplyLanguageTexts();

    // Who tells the user about settings that could not be read or saved. By default a message
    // box over the window's owner.
    using TErrorReporter = std::function<void(const TSettingsError&)>;
    void SetErrorReporter(TErrorReporter reporter);

    // How a folder button asks for a folder: a folder dialog by default; tests answer it
    // themselves. Gets the dialog's title and the folder to start in, returns the folder chosen
    // (empty when the user cancels).
    using TFolderChooser = std::function<QString(QWidget* parent, const QString& title, const QString& start)>;
    static void SetFolderChooser(TFolderChooser chooser);

    // Enables the five commands as the fields and the selection allow.
    void UpdateButtons();

    // Every close (Esc, the window's close button, done()) stores the placement, then the
    // presets, then emits PresetsSaved.
    void done(int result) override;

    // The window's controls.
    QTreeView* vtFilters = nullptr;
    QGroupBox* gbSettings = nullptr;
    QCheckBox* chkDoSubs = nullptr;
    QGroupBox* gbDups = nullptr;
    QLabel* lblTimeTheshold = nullptr;
    QRadioButton* rbByContent = nullptr;
    QRadioButton* rbByDate = nullptr;
    QSpinBox* spTimeTheshold = nullptr;
    QCheckBox* chkByNameSize = nullptr;
    QCheckBox* chkDoHidden = nullptr;
    QCheckBox* chkOneFileSystem = nullptr;
    QLabel* lblTitle = nullptr;
    QLineEdit* edTitle = nullptr;
    TPathEdit* srcPath = nullptr;
    TPathEdit* dstPath = nullptr;
    QToolButton* butSrcBrowse = nullptr; // a folder dialog for the field beside it
    QToolButton* butDstBrowse = nullptr;
    QLabel* lblThresholdNote = nullptr; // a stored threshold outside the range, and what is used
    QLineEdit* edInclFilters = nullptr;
    QLineEdit* edExclFilters = nullptr;
    QLabel* lblExclFilters = nullptr;
    QLabel* lblInclFilters = nullptr;
    QLabel* Label3 = nullptr; // destination folder
    QLabel* Label4 = nullptr; // source folder
    TImageButton* butDelete = nullptr;
    TImageButton* butAdd = nullptr;
    TImageButton* butMoveUp = nullptr;
    TImageButton* butMoveDn = nullptr;
    TImageButton* butModify = nullptr;
    QFrame* Bevel1 = nullptr;

  signals:
    // The presets were stored (or storing them failed and they stay in memory): the preset box
    // is to be filled anew from Presets(), then given the entry `presetToSelect`.
    void PresetsSaved(int presetToSelect);

  protected:
    void showEvent(QShowEvent* event) override;
    // Esc closes the editor as its close button does: the presets are saved.
    void EscapeReleased() override { close(); }

  private:
    void FormShow();
    std::optional<TSettingsError> FormCloseQuery();
    void FormClose(std::optional<TSettingsError> error);
    void vtFiltersFocusChanged();
    void butAddClick();
    void butModifyClick();
    void butDeleteClick();
    void butMoveUpClick();
    void butMoveDnClick();
    void chkByNameSizeClick();

    void FocusStep(int row);
    void RecordToFields(const TScanFilters& preset);
    void FieldsToRecord(TScanFilters& preset) const;
    // Whether the fields can become a preset; says why not in a message box.
    bool FieldsUsable();
    void SelectRow(int row);
    void Report(const TSettingsError& error);
    TImageButton* NewButton(TProgramIcon icon);

    TPresetList presets_;
    TPresetListModel* model_ = nullptr;
    std::unique_ptr<TImageList> imgBut;
    QFileSystemModel* folders_ = nullptr; // completion of the two path fields
    TErrorReporter reporter_;
    int presetToSelect_ = -1;
    bool FirstShow = true;
};
