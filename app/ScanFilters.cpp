#include "app/ScanFilters.h"

#include "app/ModalBox.h"
#include "app/PathText.h"
#include "controls/HeaderTitles.h"
#include "controls/ImgBut.h"
#include "controls/PopupClicks.h"
#include "controls/ProgramIcons.h"
#include "engine/Masks.h"
#include "engine/RemoteRoot.h"
#include "i18n/Format.h"
#include "i18n/DisplayText.h"
#include "i18n/Global.h"
#include "settings/SettingsStore.h"
#include "app/WindowPlacementQt.h"

#include <QCheckBox>
#include <QCompleter>
#include <QFileDialog>
#include <QToolButton>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

namespace {

// Language texts of the window.
constexpr int kColumnHeaderTexts[kPresetColumnCount] = {200, 202, 204, 206, 208,
                                                        210, 212, 214, 216};
constexpr int kTextTitleHint = 201;
constexpr int kTextTitleLabel = 650;
constexpr int kTextChooseFolder = 763;
constexpr int kTextChooseSource = 764;
constexpr int kTextChooseDestination = 765;
constexpr int kTextThresholdOutside = 770;
constexpr int kTextWindowTitle = 254; // the preset box's entry that opens the window
constexpr int kTextSettingsErrorTitle = 607;
constexpr int kTextFiltersTitle = 718;
constexpr int kTextInclQuote = 719;
constexpr int kTextExclQuote = 720;
constexpr int kTextInclNoMask = 721;

constexpr int kPictureSize = 24;
constexpr int kColumnWidths[kPresetColumnCount] = {140, 90, 90, 70, 60, 70, 70, 160, 160};


QString FromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

QString FromNative(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

TPresetColumn ColumnOf(int column) {
    return static_cast<TPresetColumn>(column);
}

bool IsMarkColumn(TPresetColumn column) {
    return column == TPresetColumn::DoSubs || column == TPresetColumn::DoHidden ||
           column == TPresetColumn::ByContent;
}

QString CellText(const TScanFilters& preset, TPresetColumn column) {
    switch (column) {
    case TPresetColumn::Caption:
        return FromUtf8(preset.Caption);
    case TPresetColumn::InclFilters:
        return FromUtf8(preset.InclFilters);
    case TPresetColumn::ExclFilters:
        return FromUtf8(preset.ExclFilters);
    case TPresetColumn::DoSubs:
        return BoolMark(preset.DoSubs);
    case TPresetColumn::DoHidden:
        return BoolMark(preset.DoHidden);
    case TPresetColumn::ByContent:
        return BoolMark(preset.ByContent);
    case TPresetColumn::Threshold:
        return QString::number(std::clamp(preset.Threshold, kMinThreshold, kMaxThreshold)); // as it is used
    case TPresetColumn::SrcPath:
        return FromNative(preset.SrcPath);
    case TPresetColumn::DstPath:
        return FromNative(preset.DstPath);
    }
    return {};
}

QString Filled(int n, const std::string& text) {
    return DisplayText(FormatText(LangText(n), {text}));
}

} // namespace

QString FilterTextsProblem(const std::string& inclFilters, const std::string& exclFilters) {
    auto native = [](const std::string& text) { return NativePath(FromUtf8(text)); };
    if (!inclFilters.empty()) {
        switch (CheckMaskText(native(inclFilters))) {
        case TMaskTextProblem::UnterminatedQuote:
            return Filled(kTextInclQuote, inclFilters);
        case TMaskTextProblem::NoMask:
            return Filled(kTextInclNoMask, inclFilters);
        case TMaskTextProblem::None:
            break;
        }
    }
    if (CheckMaskText(native(exclFilters)) == TMaskTextProblem::UnterminatedQuote)
        return Filled(kTextExclQuote, exclFilters);
    return {};
}

QString BoolMark(bool value) {
    return value ? QString(QChar(0x2022)) : QString();
}

// ---- TPresetListModel ----

TPresetListModel::TPresetListModel(TPresetList& presets, QObject* parent)
    : QAbstractTableModel(parent), presets_(presets) {}

int TPresetListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : presets_.Count();
}

int TPresetListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kPresetColumnCount;
}

QVariant TPresetListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= presets_.Count() || index.column() >= kPresetColumnCount)
        return {};
    const TPresetColumn column = ColumnOf(index.column());
    if (role == Qt::DisplayRole) return CellText(presets_[index.row()], column);
    if (role == Qt::TextAlignmentRole && IsMarkColumn(column))
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    if (role == Qt::TextAlignmentRole && column == TPresetColumn::Threshold)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    return {};
}

QVariant TPresetListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= headers_.size())
        return {};
    return headers_.at(section);
}

void TPresetListModel::SetHeaderTexts(const QStringList& texts) {
    headers_ = texts;
    emit headerDataChanged(Qt::Horizontal, 0, kPresetColumnCount - 1);
}

TScanFilters& TPresetListModel::Append(TScanFilters preset) {
    const int row = presets_.Count();
    beginInsertRows(QModelIndex(), row, row);
    TScanFilters& added = presets_.Append(std::move(preset));
    endInsertRows();
    return added;
}

void TPresetListModel::Remove(int row) {
    beginRemoveRows(QModelIndex(), row, row);
    presets_.Remove(row);
    endRemoveRows();
}

void TPresetListModel::Move(int from, int to) {
    if (from == to) return;
    // The model's destination is the row before which the moved row lands, counted before the
    // move.
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    presets_.Move(from, to);
    endMoveRows();
}

void TPresetListModel::RowChanged(int row) {
    emit dataChanged(index(row, 0), index(row, kPresetColumnCount - 1), {Qt::DisplayRole});
}

// ---- Folder buttons ----

namespace {

TfrmFilters::TFolderChooser& FolderChooser() {
    static TfrmFilters::TFolderChooser chooser;
    if (!chooser)
        chooser = [](QWidget* parent, const QString& title, const QString& start) {
            return QFileDialog::getExistingDirectory(parent, title, start);
        };
    return chooser;
}

} // namespace

void TfrmFilters::SetFolderChooser(TFolderChooser chooser) { FolderChooser() = std::move(chooser); }

// ---- TPathEdit ----

TPathEdit::TPathEdit(QWidget* parent) : QLineEdit(parent) {}

std::string TPathEdit::Path() const {
    return QFile::encodeName(text()).toStdString();
}

void TPathEdit::SetPath(const std::string& path) {
    setText(FromNative(path));
}

bool TPathEdit::NamesRemoteRoot() const {
#ifdef _WIN32
    return false; // this build reaches no other machine
#else
    return ParseRemoteRoot(NativePath(text())).has_value();
#endif
}

bool TPathEdit::PathExists() const {
    const std::string path = Path();
    if (path.empty()) return false;
    if (NamesRemoteRoot()) return true;
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::path(path), ec);
}

void TPathEdit::MakeAbsolute() {
    const QString typed = text();
    if (typed.isEmpty() || QDir::isAbsolutePath(typed) || IsRemoteRoot(NativePath(typed))) return;
    setText(QDir::cleanPath(QDir::current().absoluteFilePath(typed)));
}

void TPathEdit::focusOutEvent(QFocusEvent* event) {
    MakeAbsolute();
    QLineEdit::focusOutEvent(event);
}

// ---- TfrmFilters: creation ----

TfrmFilters::TfrmFilters(TPresetList presets, QWidget* parent)
    : TEscReleaseDialog(parent), presets_(std::move(presets)),
      imgBut(MakeButtonImages(kPictureSize, devicePixelRatioF())) {
    setObjectName(QStringLiteral("frmFilters"));
    setModal(true);
    setSizeGripEnabled(true);

    model_ = new TPresetListModel(presets_, this);
    vtFilters = new QTreeView(this);
    vtFilters->setObjectName(QStringLiteral("vtFilters"));
    vtFilters->setModel(model_);
    vtFilters->setRootIsDecorated(false);
    vtFilters->setItemsExpandable(false);
    vtFilters->setUniformRowHeights(true);
    vtFilters->setAllColumnsShowFocus(true);
    vtFilters->setSelectionMode(QAbstractItemView::SingleSelection);
    vtFilters->setSelectionBehavior(QAbstractItemView::SelectRows);
    vtFilters->setEditTriggers(QAbstractItemView::NoEditTriggers);
    vtFilters->header()->setStretchLastSection(true);
    for (int i = 0; i < kPresetColumnCount; ++i)
        vtFilters->header()->resizeSection(i, kColumnWidths[i]);
    connect(vtFilters->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfrmFilters::vtFiltersFocusChanged);

    butMoveUp = NewButton(TProgramIcon::MoveUp);
    butMoveDn = NewButton(TProgramIcon::MoveDown);
    butModify = NewButton(TProgramIcon::Modify);
    butAdd = NewButton(TProgramIcon::Add);
    butDelete = NewButton(TProgramIcon::DeletePreset);
    connect(butMoveUp, &TImageButton::Clicked, this, &TfrmFilters::butMoveUpClick);
    connect(butMoveDn, &TImageButton::Clicked, this, &TfrmFilters::butMoveDnClick);
    connect(butModify, &TImageButton::Clicked, this, &TfrmFilters::butModifyClick);
    connect(butAdd, &TImageButton::Clicked, this, &TfrmFilters::butAddClick);
    connect(butDelete, &TImageButton::Clicked, this, &TfrmFilters::butDeleteClick);
    auto* commands = new QHBoxLayout;
    commands->addWidget(butMoveUp);
    commands->addWidget(butMoveDn);
    commands->addStretch(1);
    commands->addWidget(butModify);
    commands->addWidget(butAdd);
    commands->addWidget(butDelete);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);

    gbSettings = new QGroupBox(this);
    gbSettings->setObjectName(QStringLiteral("gbSettings"));
    auto newLabel = [this](const char* name) {
        auto* label = new QLabel(gbSettings);
        label->setObjectName(QLatin1String(name));
        return label;
    };
    lblTitle = newLabel("lblTitle");
    Label4 = newLabel("Label4");
    Label3 = newLabel("Label3");
    lblInclFilters = newLabel("lblInclFilters");
    lblExclFilters = newLabel("lblExclFilters");

    edTitle = new QLineEdit(gbSettings);
    edTitle->setObjectName(QStringLiteral("edTitle"));
    folders_ = new QFileSystemModel(this);
    folders_->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
    folders_->setRootPath(QString());
    auto newPath = [this](const char* name) {
        auto* edit = new TPathEdit(gbSettings);
        edit->setObjectName(QLatin1String(name));
        auto* completer = new QCompleter(folders_, edit);
        completer->setCompletionMode(QCompleter::PopupCompletion);
        edit->setCompleter(completer);
        PassOnClicksOutside(completer->popup(), edit);
        return edit;
    };
    srcPath = newPath("srcPath");
    dstPath = newPath("dstPath");
    auto newBrowse = [this](const char* name, TPathEdit* edit, int title) {
        auto* button = new QToolButton(gbSettings);
        button->setObjectName(QLatin1String(name));
        button->setText(QStringLiteral("..."));
        connect(button, &QToolButton::clicked, this, [this, edit, title] {
            const QString start = edit->PathExists() && !edit->NamesRemoteRoot() ? edit->text() : QDir::homePath();
            const QString chosen = FolderChooser()(this, DisplayText(title), start);
            if (!chosen.isEmpty()) edit->setText(QDir::toNativeSeparators(chosen));
        });
        return button;
    };
    butSrcBrowse = newBrowse("butSrcBrowse", srcPath, kTextChooseSource);
    butDstBrowse = newBrowse("butDstBrowse", dstPath, kTextChooseDestination);
    edInclFilters = new QLineEdit(gbSettings);
    edInclFilters->setObjectName(QStringLiteral("edInclFilters"));
    edExclFilters = new QLineEdit(gbSettings);
    edExclFilters->setObjectName(QStringLiteral("edExclFilters"));
    lblTitle->setBuddy(edTitle);
    Label4->setBuddy(srcPath);
    Label3->setBuddy(dstPath);
    lblInclFilters->setBuddy(edInclFilters);
    lblExclFilters->setBuddy(edExclFilters);
    for (QLineEdit* edit : {edTitle, static_cast<QLineEdit*>(srcPath),
                            static_cast<QLineEdit*>(dstPath), edInclFilters, edExclFilters})
        connect(edit, &QLineEdit::textChanged, this, &TfrmFilters::UpdateButtons);

    chkDoSubs = new QCheckBox(gbSettings);
    chkDoSubs->setObjectName(QStringLiteral("chkDoSubs"));
    chkDoHidden = new QCheckBox(gbSettings);
    chkDoHidden->setObjectName(QStringLiteral("chkDoHidden"));
    chkOneFileSystem = new QCheckBox(gbSettings);
    chkOneFileSystem->setObjectName(QStringLiteral("chkOneFileSystem"));
#ifdef _WIN32
    // On Windows a folder of another volume is mounted as a reparse point, which the scan never
    // enters: the walk keeps to one file system anyway, and the box would change nothing.
    chkOneFileSystem->hide();
#endif

    gbDups = new QGroupBox(gbSettings);
    gbDups->setObjectName(QStringLiteral("gbDups"));
    chkByNameSize = new QCheckBox(gbDups);
    chkByNameSize->setObjectName(QStringLiteral("chkByNameSize"));
    chkByNameSize->setTristate(true);
    chkByNameSize->setCheckState(Qt::PartiallyChecked);
    connect(chkByNameSize, &QCheckBox::clicked, this, &TfrmFilters::chkByNameSizeClick);
    rbByContent = new QRadioButton(gbDups);
    rbByContent->setObjectName(QStringLiteral("rbByContent"));
    rbByContent->setChecked(true);
    rbByDate = new QRadioButton(gbDups);
    rbByDate->setObjectName(QStringLiteral("rbByDate"));
    lblTimeTheshold = new QLabel(gbDups);
    lblTimeTheshold->setObjectName(QStringLiteral("lblTimeTheshold"));
    spTimeTheshold = new QSpinBox(gbDups);
    spTimeTheshold->setObjectName(QStringLiteral("spTimeTheshold"));
    spTimeTheshold->setRange(kMinThreshold, kMaxThreshold); // as in the main window
    spTimeTheshold->setValue(2);
    lblTimeTheshold->setBuddy(spTimeTheshold);
    lblThresholdNote = new QLabel(gbDups);
    lblThresholdNote->setObjectName(QStringLiteral("lblThresholdNote"));
    lblThresholdNote->setWordWrap(true);
    lblThresholdNote->hide();

    auto* dups = new QGridLayout(gbDups);
    dups->addWidget(chkByNameSize, 0, 0, 1, 2);
    dups->addWidget(rbByContent, 1, 0, 1, 2);
    dups->addWidget(rbByDate, 2, 0, 1, 2);
    dups->addWidget(lblTimeTheshold, 3, 0);
    dups->addWidget(spTimeTheshold, 3, 1);
    dups->addWidget(lblThresholdNote, 4, 0, 1, 2);

    auto* checks = new QVBoxLayout;
    checks->addWidget(chkDoSubs);
    checks->addWidget(chkDoHidden);
    checks->addWidget(chkOneFileSystem);
    checks->addStretch(1);

    auto* fields = new QGridLayout(gbSettings);
    fields->addWidget(lblTitle, 0, 0);
    fields->addWidget(edTitle, 0, 1, 1, 2);
    fields->addWidget(Label4, 1, 0);
    auto pathRow = [](TPathEdit* edit, QToolButton* browse) {
        auto* row = new QHBoxLayout;
        row->addWidget(edit, 1);
        row->addWidget(browse);
        return row;
    };
    fields->addLayout(pathRow(srcPath, butSrcBrowse), 1, 1, 1, 2);
    fields->addWidget(Label3, 2, 0);
    fields->addLayout(pathRow(dstPath, butDstBrowse), 2, 1, 1, 2);
    fields->addWidget(lblInclFilters, 3, 0);
    fields->addWidget(edInclFilters, 3, 1, 1, 2);
    fields->addWidget(lblExclFilters, 4, 0);
    fields->addWidget(edExclFilters, 4, 1, 1, 2);
    fields->addLayout(checks, 5, 0, 1, 2);
    fields->addWidget(gbDups, 5, 2);
    fields->setColumnStretch(1, 1);
    fields->setColumnStretch(2, 1);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(vtFilters, 1);
    outer->addLayout(commands);
    outer->addWidget(Bevel1);
    outer->addWidget(gbSettings);

    setTabOrder(vtFilters, edTitle);
    setTabOrder(edTitle, srcPath);
    setTabOrder(srcPath, butSrcBrowse);
    setTabOrder(butSrcBrowse, dstPath);
    setTabOrder(dstPath, butDstBrowse);
    setTabOrder(butDstBrowse, edInclFilters);
    setTabOrder(edInclFilters, edExclFilters);
    setTabOrder(edExclFilters, chkDoSubs);
    setTabOrder(chkDoSubs, chkDoHidden);
    setTabOrder(chkDoHidden, chkOneFileSystem);
    setTabOrder(chkOneFileSystem, chkByNameSize);
    setTabOrder(chkByNameSize, rbByContent);
    setTabOrder(rbByContent, rbByDate);
    setTabOrder(rbByDate, spTimeTheshold);

    resize(780, 560);
    ApplyLanguageTexts();
    UpdateButtons();
}

TfrmFilters::~TfrmFilters() {
    // The list and its model refer to the presets, which go before the window's children.
    delete vtFilters;
    delete model_;
}

TImageButton* TfrmFilters::NewButton(TProgramIcon icon) {
    auto* button = new TImageButton(this);
    button->SetImages(imgBut.get());
    button->SetImageBaseIndex(ButtonImageBaseIndex(icon));
    button->SetAlignment(TAlignment::taCenter);
    button->setFixedSize(button->sizeHint());
    return button;
}

void TfrmFilters::ApplyLanguageTexts() {
    QStringList headers;
    for (const int n : kColumnHeaderTexts)
        headers << DisplayText(n);
    model_->SetHeaderTexts(headers);
    WidenSectionsToTitles(*vtFilters->header());

    QString title = DisplayText(kTextWindowTitle);
    title.remove(QLatin1String("..."));
    setWindowTitle(title.trimmed());

    gbSettings->setTitle(DisplayText(217));
    gbSettings->setToolTip(DisplayText(218));
    lblInclFilters->setText(DisplayText(219));
    lblInclFilters->setToolTip(DisplayText(220));
    edInclFilters->setToolTip(DisplayText(220));
    lblExclFilters->setText(DisplayText(221));
    lblExclFilters->setToolTip(DisplayText(222));
    edExclFilters->setToolTip(DisplayText(222));
    butMoveUp->SetHint(DisplayText(224));
    butMoveDn->SetHint(DisplayText(226));
    butModify->SetHint(DisplayText(228));
    butAdd->SetHint(DisplayText(230));
    butDelete->SetHint(DisplayText(232));
    Label4->setText(DisplayText(129));
    Label4->setToolTip(DisplayText(130));
    srcPath->setToolTip(DisplayText(130));
    for (QToolButton* browse : {butSrcBrowse, butDstBrowse}) browse->setToolTip(DisplayText(kTextChooseFolder));
    Label3->setText(DisplayText(131));
    Label3->setToolTip(DisplayText(132));
    dstPath->setToolTip(DisplayText(132));
    chkDoSubs->setText(DisplayText(135));
    chkDoSubs->setToolTip(DisplayText(136));
    chkDoHidden->setText(DisplayText(137));
    chkDoHidden->setToolTip(DisplayText(138));
    chkOneFileSystem->setText(DisplayText(183));
    chkOneFileSystem->setToolTip(DisplayText(184));
    gbDups->setTitle(DisplayText(139));
    gbDups->setToolTip(DisplayText(140));
    chkByNameSize->setText(DisplayText(141));
    chkByNameSize->setToolTip(DisplayText(142));
    rbByContent->setText(DisplayText(143));
    rbByContent->setToolTip(DisplayText(144));
    rbByDate->setText(DisplayText(145));
    rbByDate->setToolTip(DisplayText(146));
    lblTimeTheshold->setText(DisplayText(147));
    lblTimeTheshold->setToolTip(DisplayText(148));
    lblTitle->setText(DisplayText(kTextTitleLabel));
    lblTitle->setToolTip(DisplayText(kTextTitleHint));
    edTitle->setToolTip(DisplayText(kTextTitleHint));
}

void TfrmFilters::SetErrorReporter(TErrorReporter reporter) {
    reporter_ = std::move(reporter);
}

void TfrmFilters::Report(const TSettingsError& error) {
    if (reporter_) {
        reporter_(error);
        return;
    }
    QWidget* owner = isVisible() ? this : parentWidget();
    QMessageBox::warning(owner, DisplayText(kTextSettingsErrorTitle), FromUtf8(error.Text()));
}

// ---- Showing and closing ----

void TfrmFilters::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TfrmFilters::FormShow() {
    if (!FirstShow) return;
    UpdateButtons();
    std::optional<TSettingsError> error;
    LoadWidgetPlacement(*this, kFiltersWindowName, true, TCenterKind::OwnerCenter, error);
    FocusStep(SelectedIndex());
    FirstShow = false;
    // Told once the window is up, not from inside its showing.
    if (error)
        QMetaObject::invokeMethod(
            this, [this, error = *error] { Report(error); }, Qt::QueuedConnection);
}

void TfrmFilters::done(int result) {
    if (!isVisible()) {
        QDialog::done(result);
        return;
    }
    std::optional<TSettingsError> error = FormCloseQuery();
    QDialog::done(result);
    FormClose(std::move(error));
}

std::optional<TSettingsError> TfrmFilters::FormCloseQuery() {
    try {
        SaveWidgetPlacement(*this, kFiltersWindowName, true);
    } catch (const ERegistryError& failure) {
        return SaveFailure(failure);
    }
    return std::nullopt;
}

void TfrmFilters::FormClose(std::optional<TSettingsError> error) {
    const TPresetsSave save = SavePresets(presets_, SelectedIndex());
    presetToSelect_ = save.PresetToSelect;
    if (save.Error) {
        if (error)
            error->Details.insert(error->Details.end(), save.Error->Details.begin(),
                                  save.Error->Details.end());
        else
            error = save.Error;
    }
    emit PresetsSaved(presetToSelect_);
    if (error) Report(*error);
}

// ---- The list and the fields ----

int TfrmFilters::SelectedIndex() const {
    int first = -1;
    for (const QModelIndex& index : vtFilters->selectionModel()->selectedRows())
        if (first < 0 || index.row() < first) first = index.row();
    return first;
}

void TfrmFilters::SelectRow(int row) {
    vtFilters->selectionModel()->setCurrentIndex(
        model_->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TfrmFilters::SelectPreset(const TScanFilters* preset) {
    const int row = presets_.IndexOf(preset);
    if (row < 0) return;
    SelectRow(row);
    FocusStep(row);
}

void TfrmFilters::UpdateButtons() {
    const int selected = SelectedIndex();
    butMoveUp->setEnabled(selected > 0);
    butMoveDn->setEnabled(selected >= 0 && selected + 1 < presets_.Count());
    const bool complete = srcPath->PathExists() && dstPath->PathExists() && !edTitle->text().isEmpty();
    butAdd->setEnabled(complete);
    butModify->setEnabled(complete && selected >= 0);
    butDelete->setEnabled(selected >= 0);
}

void TfrmFilters::vtFiltersFocusChanged() {
    FocusStep(SelectedIndex());
}

void TfrmFilters::FocusStep(int row) {
    UpdateButtons();
    if (row >= 0 && row < presets_.Count()) RecordToFields(presets_[row]);
}

void TfrmFilters::RecordToFields(const TScanFilters& preset) {
    edTitle->setText(FromUtf8(preset.Caption));
    chkDoSubs->setChecked(preset.DoSubs);
    chkDoHidden->setChecked(preset.DoHidden);
    chkOneFileSystem->setChecked(preset.OneFileSystem);
    (preset.ByContent ? rbByContent : rbByDate)->setChecked(true);
    // A stored threshold outside the range shows as the value it is used as, with a note.
    spTimeTheshold->setValue(preset.Threshold);
    const bool outside = preset.Threshold != spTimeTheshold->value();
    lblThresholdNote->setVisible(outside);
    if (outside)
        lblThresholdNote->setText(FromUtf8(
            FormatText(LangText(kTextThresholdOutside), {static_cast<std::int64_t>(preset.Threshold),
                                                         static_cast<std::int64_t>(spTimeTheshold->value())})));
    srcPath->SetPath(preset.SrcPath);
    dstPath->SetPath(preset.DstPath);
    edInclFilters->setText(FromUtf8(preset.InclFilters));
    edExclFilters->setText(FromUtf8(preset.ExclFilters));
}

void TfrmFilters::FieldsToRecord(TScanFilters& preset) const {
    preset.Caption = edTitle->text().toStdString();
    preset.DoSubs = chkDoSubs->isChecked();
    preset.DoHidden = chkDoHidden->isChecked();
    preset.OneFileSystem = chkOneFileSystem->isChecked();
    preset.ByContent = rbByContent->isChecked();
    preset.Threshold = spTimeTheshold->value();
    preset.SrcPath = srcPath->Path();
    preset.DstPath = dstPath->Path();
    preset.InclFilters = edInclFilters->text().toStdString();
    preset.ExclFilters = edExclFilters->text().toStdString();
}

void TfrmFilters::chkByNameSizeClick() {
    chkByNameSize->setCheckState(Qt::PartiallyChecked);
}

// ---- The commands ----

bool TfrmFilters::FieldsUsable() {
    srcPath->MakeAbsolute();
    dstPath->MakeAbsolute();
    const QString problem =
        FilterTextsProblem(edInclFilters->text().toStdString(), edExclFilters->text().toStdString());
    if (problem.isEmpty()) return srcPath->PathExists() && dstPath->PathExists();
    QMessageBox box(QMessageBox::Warning, DisplayText(kTextFiltersTitle), problem, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("FilterProblem"));
    box.setTextFormat(Qt::PlainText);
    ExecModalBox(box);
    return false;
}

void TfrmFilters::butAddClick() {
    if (!FieldsUsable()) return;
    TScanFilters preset;
    FieldsToRecord(preset);
    model_->Append(std::move(preset));
    SelectRow(presets_.Count() - 1);
    FocusStep(SelectedIndex());
}

void TfrmFilters::butModifyClick() {
    const int row = SelectedIndex();
    if (row < 0 || !FieldsUsable()) return;
    FieldsToRecord(presets_[row]); // values that could not be read stay remembered
    model_->RowChanged(row);
    UpdateButtons();
}

void TfrmFilters::butDeleteClick() {
    const int row = SelectedIndex();
    if (row < 0) return;
    // The neighbour is the preset after it, or before it when it is the last; after the removal
    // the one after takes its place.
    const int neighbour = row + 1 < presets_.Count() ? row : row - 1;
    model_->Remove(row);
    if (neighbour >= 0) SelectRow(neighbour);
    FocusStep(SelectedIndex());
}

void TfrmFilters::butMoveUpClick() {
    const int row = SelectedIndex();
    if (row > 0) model_->Move(row, row - 1);
    UpdateButtons();
}

void TfrmFilters::butMoveDnClick() {
    const int row = SelectedIndex();
    if (row >= 0 && row + 1 < presets_.Count()) model_->Move(row, row + 1);
    UpdateButtons();
}
