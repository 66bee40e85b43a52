#include "app/ScanFilters.h"

#include "settings/SettingsTestSupport.h"
#include "app/ModalBox.h"
#include "controls/ImgBut.h"
#include "i18n/Global.h"
#include "settings/RegistryUtils.h"
#include "settings/SettingsStore.h"
#include "settings/WindowLayout.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QMessageBox>
#include <QTest>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeView>

#include <initializer_list>
#include <vector>

namespace {

class PresetEditorTest : public HiveFileTest {
protected:
    void SetUp() override {
        SetSettingsFile(file);
        std::string note;
        LoadLanguage("English", note);
    }

    TScanFilters Preset(const std::string& caption, int threshold = 2) {
        TScanFilters preset;
        preset.Caption = caption;
        preset.Threshold = threshold;
        preset.SrcPath = src;
        preset.DstPath = dst;
        return preset;
    }

    static TPresetList ListOf(std::initializer_list<TScanFilters> presets) {
        TPresetList list;
        for (const TScanFilters& preset : presets)
            list.Append(preset);
        return list;
    }

    static std::vector<std::string> Captions(const TPresetList& presets) {
        std::vector<std::string> captions;
        for (int i = 0; i < presets.Count(); ++i)
            captions.push_back(presets[i].Caption);
        return captions;
    }

    static QString Cell(const TfrmFilters& editor, int row, TPresetColumn column) {
        const QAbstractItemModel* model = editor.vtFilters->model();
        return model->data(model->index(row, static_cast<int>(column))).toString();
    }

    // Clicks a command as the user can: only when it is enabled.
    static void Press(TImageButton* button) {
        ASSERT_TRUE(button->isEnabled());
        button->Click();
    }

    static void SendKey(QWidget* window, QEvent::Type type, int key) {
        QKeyEvent event(type, key, Qt::NoModifier);
        QApplication::sendEvent(window, &event);
    }

    std::optional<TRegData> Stored(const std::string& key, const std::string& name) const {
        return StoredValue(file, key, name);
    }

    const std::string src = tree.Dir("source");
    const std::string dst = tree.Dir("destination");
};

struct TButtonCase {
    const char* what;
    int selected; // -1: none
    QString title;
    std::string srcRel; // below the temporary tree; "" for the source folder
    std::string dstRel;
    bool add, modify, del, up, down;
};

TEST_F(PresetEditorTest, CommandsAreEnabledByTheFieldsAndTheSelection) {
    tree.File("a-file.txt", "not a folder");
    const TButtonCase cases[] = {
        {"no selection", -1, "T", "source", "destination", true, false, false, false, false},
        {"empty title", 1, "", "source", "destination", false, false, true, true, true},
        {"title of blanks", 1, "   ", "source", "destination", true, true, true, true, true},
        {"first node", 0, "T", "source", "destination", true, true, true, false, true},
        {"last node", 2, "T", "source", "destination", true, true, true, true, false},
        {"missing source", 1, "T", "gone", "destination", false, false, true, true, true},
        {"missing destination", 1, "T", "source", "gone", false, false, true, true, true},
        {"source is a file", 1, "T", "a-file.txt", "destination", false, false, true, true, true},
        {"same folder twice", 1, "T", "source", "source", true, true, true, true, true},
    };
    for (const TButtonCase& c : cases) {
        SCOPED_TRACE(c.what);
        TfrmFilters editor(ListOf({Preset("one"), Preset("two"), Preset("three")}));
        if (c.selected >= 0) editor.SelectPreset(&editor.Presets()[c.selected]);
        editor.edTitle->setText(c.title);
        editor.srcPath->setText(QString::fromStdString(tree.Path(c.srcRel)));
        editor.dstPath->setText(QString::fromStdString(tree.Path(c.dstRel)));
        EXPECT_EQ(editor.butAdd->isEnabled(), c.add);
        EXPECT_EQ(editor.butModify->isEnabled(), c.modify);
        EXPECT_EQ(editor.butDelete->isEnabled(), c.del);
        EXPECT_EQ(editor.butMoveUp->isEnabled(), c.up);
        EXPECT_EQ(editor.butMoveDn->isEnabled(), c.down);
    }
}

TEST_F(PresetEditorTest, ListShowsNineColumnsWithMarksAndLanguageTexts) {
    TScanFilters preset = Preset("Photos", -5);
    preset.DoSubs = true;
    preset.DoHidden = false;
    preset.ByContent = true;
    preset.InclFilters = "*.jpg,*.png";
    preset.ExclFilters = "";
    TScanFilters byDate = Preset("Music");
    byDate.DoSubs = false;
    byDate.DoHidden = true;
    byDate.ByContent = false;
    TfrmFilters editor(ListOf({preset, byDate}));

    const QString bullet(QChar(0x2022));
    EXPECT_EQ(editor.vtFilters->model()->columnCount(), 9);
    EXPECT_EQ(Cell(editor, 0, TPresetColumn::Caption), "Photos");
    EXPECT_EQ(Cell(editor, 0, TPresetColumn::InclFilters), "*.jpg,*.png");
    EXPECT_EQ(Cell(editor, 0, TPresetColumn::ExclFilters), "");
    EXPECT_EQ(Cell(editor, 0, TPresetColumn::DoSubs), bullet);
    EXPECT_EQ(Cell(editor, 0, TPresetColumn::DoHidden), "");
    EXPECT_EQ(Cell(editor, 0, TPresetColumn::ByContent), bullet);
    EXPECT_EQ(Cell(editor, 0, TPresetColumn::Threshold), "0"); // stored -5: shown as it is used
    EXPECT_EQ(Cell(editor, 0, TPresetColumn::SrcPath), QString::fromStdString(src));
    EXPECT_EQ(Cell(editor, 0, TPresetColumn::DstPath), QString::fromStdString(dst));
    EXPECT_EQ(Cell(editor, 1, TPresetColumn::DoSubs), "");
    EXPECT_EQ(Cell(editor, 1, TPresetColumn::DoHidden), bullet);
    EXPECT_EQ(Cell(editor, 1, TPresetColumn::ByContent), "");
    // Only the display text: other roles of a cell carry no text.
    const QModelIndex caption = editor.vtFilters->model()->index(0, 0);
    EXPECT_FALSE(editor.vtFilters->model()->data(caption, Qt::EditRole).isValid());

    const QStringList headers = {"Name",      "Include", "Exclude", "Subfolders", "Hidden",
                                 "Contents",  "Threshold", "Source", "Destination"};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(editor.vtFilters->model()->headerData(i, Qt::Horizontal), headers[i]);
    EXPECT_EQ(editor.windowTitle(), "Edit presets");
    EXPECT_EQ(editor.edTitle->toolTip(), "Name of the preset");
    EXPECT_EQ(editor.lblTitle->text(), "Preset name:");
    EXPECT_EQ(editor.butAdd->Hint(), "Add these settings as a new preset");
    EXPECT_EQ(editor.Label4->text(), "Source");
    EXPECT_EQ(editor.gbDups->toolTip().toStdString(), LangText(140));
}

TEST_F(PresetEditorTest, FocusStepLoadsTheRecordAndNameAndSizeStaysGrayed) {
    TScanFilters preset = Preset("Backup", 7);
    preset.DoSubs = false;
    preset.DoHidden = true;
    preset.ByContent = false;
    preset.InclFilters = "*.doc";
    preset.ExclFilters = "*.tmp";
    TfrmFilters editor(ListOf({Preset("first"), preset}));
    editor.SelectPreset(&editor.Presets()[1]);
    EXPECT_EQ(editor.SelectedIndex(), 1);
    EXPECT_EQ(editor.edTitle->text(), "Backup");
    EXPECT_FALSE(editor.chkDoSubs->isChecked());
    EXPECT_TRUE(editor.chkDoHidden->isChecked());
    EXPECT_TRUE(editor.rbByDate->isChecked());
    EXPECT_FALSE(editor.rbByContent->isChecked());
    EXPECT_EQ(editor.spTimeTheshold->value(), 7);
    EXPECT_EQ(editor.srcPath->Path(), src);
    EXPECT_EQ(editor.dstPath->Path(), dst);
    EXPECT_EQ(editor.edInclFilters->text(), "*.doc");
    EXPECT_EQ(editor.edExclFilters->text(), "*.tmp");

    // A click on the row, as the user does it, runs the same step.
    editor.vtFilters->setCurrentIndex(editor.vtFilters->model()->index(0, 3));
    EXPECT_EQ(editor.edTitle->text(), "first");
    EXPECT_TRUE(editor.rbByContent->isChecked());

    TScanFilters stranger;
    editor.SelectPreset(&stranger); // not in the list: nothing changes
    EXPECT_EQ(editor.SelectedIndex(), 0);

    EXPECT_EQ(editor.chkByNameSize->checkState(), Qt::PartiallyChecked);
    editor.chkByNameSize->click();
    EXPECT_EQ(editor.chkByNameSize->checkState(), Qt::PartiallyChecked);
    editor.chkByNameSize->click();
    EXPECT_EQ(editor.chkByNameSize->checkState(), Qt::PartiallyChecked);
}

TEST_F(PresetEditorTest, AddAndModifyTakeTheFieldsAsTyped) {
    TfrmFilters editor(ListOf({Preset("one")}));
    editor.SelectPreset(&editor.Presets()[0]);
    const TScanFilters* first = &editor.Presets()[0];

    editor.edTitle->setText(" one ");
    editor.chkDoSubs->setChecked(false);
    editor.chkDoHidden->setChecked(true);
    editor.chkOneFileSystem->setChecked(true);
    editor.rbByDate->setChecked(true);
    editor.spTimeTheshold->setValue(-3); // the main window's range: taken as 0
    editor.dstPath->setText(QString::fromStdString(src)); // both sides the same folder
    editor.edInclFilters->setText("");
    editor.edExclFilters->setText("*.bak, *.old");
    Press(editor.butAdd);
    ASSERT_EQ(editor.Presets().Count(), 2);
    EXPECT_EQ(editor.SelectedIndex(), 1);
    const TScanFilters& added = editor.Presets()[1];
    EXPECT_EQ(added.Caption, " one ");
    EXPECT_FALSE(added.DoSubs);
    EXPECT_TRUE(added.DoHidden);
    EXPECT_TRUE(added.OneFileSystem);
    EXPECT_FALSE(added.ByContent);
    EXPECT_EQ(added.Threshold, 0);
    EXPECT_EQ(added.SrcPath, src);
    EXPECT_EQ(added.DstPath, src);
    EXPECT_EQ(added.InclFilters, "");
    EXPECT_EQ(added.ExclFilters, "*.bak, *.old");
    EXPECT_EQ(Cell(editor, 1, TPresetColumn::Threshold), "0");

    Press(editor.butAdd); // the same title again: a second preset of that title
    EXPECT_EQ(Captions(editor.Presets()), (std::vector<std::string>{"one", " one ", " one "}));

    editor.SelectPreset(first);
    editor.edTitle->setText("renamed");
    editor.spTimeTheshold->setValue(30);
    Press(editor.butModify);
    EXPECT_EQ(&editor.Presets()[0], first); // the record changes in place
    EXPECT_EQ(first->Caption, "renamed");
    EXPECT_EQ(first->Threshold, 30);
    EXPECT_EQ(Cell(editor, 0, TPresetColumn::Caption), "renamed");
    EXPECT_EQ(editor.Presets().Count(), 3);
}

TEST_F(PresetEditorTest, DeleteSelectsTheNeighbourAndTheLastPresetCanGo) {
    TfrmFilters editor(ListOf({Preset("a", 1), Preset("b", 2), Preset("c", 3)}));
    editor.SelectPreset(&editor.Presets()[2]);
    Press(editor.butDelete); // the last one: the one before it is selected and shown
    EXPECT_EQ(Captions(editor.Presets()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(editor.SelectedIndex(), 1);
    EXPECT_EQ(editor.edTitle->text(), "b");
    EXPECT_EQ(editor.spTimeTheshold->value(), 2);

    editor.SelectPreset(&editor.Presets()[0]);
    Press(editor.butDelete); // not the last: the one after it moves up into its place
    EXPECT_EQ(Captions(editor.Presets()), (std::vector<std::string>{"b"}));
    EXPECT_EQ(editor.SelectedIndex(), 0);

    editor.edTitle->setText("typed");
    Press(editor.butDelete); // the only one
    EXPECT_TRUE(editor.Presets().Empty());
    EXPECT_EQ(editor.SelectedIndex(), -1);
    EXPECT_EQ(editor.edTitle->text(), "typed"); // the fields stay
    EXPECT_FALSE(editor.butDelete->isEnabled());
    EXPECT_FALSE(editor.butModify->isEnabled());
    EXPECT_FALSE(editor.butMoveUp->isEnabled());
    EXPECT_FALSE(editor.butMoveDn->isEnabled());
    EXPECT_TRUE(editor.butAdd->isEnabled());
}

TEST_F(PresetEditorTest, MovesKeepTheSelectionOnTheMovedPreset) {
    TfrmFilters editor(ListOf({Preset("a"), Preset("b"), Preset("c")}));
    editor.SelectPreset(&editor.Presets()[0]);
    Press(editor.butMoveDn);
    EXPECT_EQ(Captions(editor.Presets()), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(editor.SelectedIndex(), 1);
    Press(editor.butMoveDn);
    EXPECT_EQ(Captions(editor.Presets()), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(editor.SelectedIndex(), 2);
    EXPECT_FALSE(editor.butMoveDn->isEnabled());
    EXPECT_TRUE(editor.butMoveUp->isEnabled());
    Press(editor.butMoveUp);
    Press(editor.butMoveUp);
    EXPECT_EQ(Captions(editor.Presets()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(editor.SelectedIndex(), 0);
    EXPECT_FALSE(editor.butMoveUp->isEnabled());
    EXPECT_EQ(Cell(editor, 0, TPresetColumn::Caption), "a");
}

TEST_F(PresetEditorTest, EscReleaseClosesAndEveryCloseStoresPlacementAndPresets) {
    QMainWindow owner;
    owner.setGeometry(100, 100, 600, 400);
    owner.show();
    auto* editor = new TfrmFilters(
        ListOf({Preset("1"), Preset("2"), Preset("3"), Preset("4"), Preset("5")}), &owner);
    std::vector<int> saved;
    QObject::connect(editor, &TfrmFilters::PresetsSaved, [&](int entry) { saved.push_back(entry); });

    editor->resize(420, 300);
    editor->show();
    // First show: nothing was stored, so the window sits centred over its owner and its place
    // is stored at once.
    const QRect ownerFrame = owner.frameGeometry();
    EXPECT_EQ(editor->pos(), QPoint(ownerFrame.x() + (ownerFrame.width() - editor->frameGeometry().width()) / 2,
                                    ownerFrame.y() + (ownerFrame.height() - editor->frameGeometry().height()) / 2));
    EXPECT_EQ(Stored("FiltersWindow", "WinTop"), TRegData(static_cast<std::uint32_t>(editor->y())));
    EXPECT_EQ(Stored("FiltersWindow", "WinState"), TRegData(0u));

    editor->SelectPreset(&editor->Presets()[3]);
    Press(editor->butDelete);
    Press(editor->butDelete);
    ASSERT_EQ(editor->Presets().Count(), 3);
    EXPECT_EQ(editor->SelectedIndex(), 2);
    editor->move(40, 50);

    SendKey(editor, QEvent::KeyPress, Qt::Key_Escape);
    EXPECT_TRUE(editor->isVisible()); // not on the way down
    EXPECT_TRUE(saved.empty());
    SendKey(editor, QEvent::KeyRelease, Qt::Key_Escape);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(saved, std::vector<int>{2});
    EXPECT_EQ(editor->PresetToSelect(), 2);
    EXPECT_EQ(Stored("Presets", "Count"), TRegData(3u));
    EXPECT_EQ(Stored("Presets\\0003", "Caption"), TRegData(std::string("3")));
    EXPECT_EQ(Stored("Presets\\0003", "Dstpath"), TRegData(dst));
    // The keys of the two deleted presets stay, unread.
    EXPECT_EQ(Stored("Presets\\0004", "Caption"), std::nullopt);
    EXPECT_EQ(Stored("FiltersWindow", "WinLeft"), TRegData(40u));
    EXPECT_EQ(Stored("FiltersWindow", "WinTop"), TRegData(50u));
    EXPECT_EQ(Stored("FiltersWindow", "WinWidth"), TRegData(static_cast<std::uint32_t>(editor->width())));

    // Shown again: the place stays as it was left; closing by the window's close button with no
    // preset selected saves again and selects nothing.
    editor->show();
    EXPECT_EQ(editor->pos(), QPoint(40, 50));
    editor->vtFilters->clearSelection();
    editor->close();
    EXPECT_EQ(saved, (std::vector<int>{2, -1}));

    // A new run brings the place back.
    TfrmFilters next(ListOf({Preset("x")}), &owner);
    next.show();
    EXPECT_EQ(next.pos(), QPoint(40, 50));
    EXPECT_EQ(next.size(), editor->size());
    delete editor;
}

TEST_F(PresetEditorTest, FirstShowRestoresAMaximisedEditorAndTellsOfUnreadableValues) {
    RegWriteInt("FiltersWindow\\WinTop", 60);
    RegWriteStr("FiltersWindow\\WinLeft", "far left"); // written by hand, no number
    RegWriteInt("FiltersWindow\\WinWidth", 500);
    RegWriteInt("FiltersWindow\\WinHeight", 520);
    RegWriteInt("FiltersWindow\\WinState", 2);
    TfrmFilters editor(ListOf({Preset("a")}));
    std::vector<TSettingsError> told;
    editor.SetErrorReporter([&](const TSettingsError& error) { told.push_back(error); });
    editor.show();
    EXPECT_TRUE(editor.isMaximized());
    EXPECT_EQ(editor.normalGeometry().size(), QSize(500, 520));
    EXPECT_TRUE(told.empty()); // told once the window is up, not from inside its showing
    QCoreApplication::processEvents();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Kind, TSettingsError::TKind::NotRead);
    EXPECT_NE(told[0].Text().find("WinLeft"), std::string::npos);

    // Closed while maximised: the state is stored, the value written by hand stays.
    editor.close();
    EXPECT_EQ(Stored("FiltersWindow", "WinState"), TRegData(2u));
    EXPECT_EQ(Stored("FiltersWindow", "WinLeft"), TRegData(std::string("far left")));
    EXPECT_EQ(told.size(), 1u);
}

TEST_F(PresetEditorTest, StoredPresetsBeyondTheCountSurviveAndUnreadCountRefusesSaving) {
    // Five stored presets; deleting the last two writes a count of 3 and leaves keys 4 and 5.
    for (int n = 1; n <= 5; ++n)
        RegWriteStr("Presets\\" + PresetKeyName(n) + "\\Caption", "stored " + std::to_string(n));
    RegWriteInt("Presets\\Count", 5);
    {
        TfrmFilters editor(LoadPresets(TScanFilters{}).Presets);
        editor.show();
        editor.SelectPreset(&editor.Presets()[4]);
        Press(editor.butDelete);
        Press(editor.butDelete);
        editor.close();
    }
    EXPECT_EQ(Stored("Presets", "Count"), TRegData(3u));
    EXPECT_EQ(Stored("Presets\\0004", "Caption"), TRegData(std::string("stored 4")));
    EXPECT_EQ(Stored("Presets\\0005", "Caption"), TRegData(std::string("stored 5")));

    // A count that cannot be read: the editor offers the default preset, and closing it tells
    // the user once instead of putting the default in the place of the stored presets.
    RegWriteStr("Presets\\Count", "three");
    TPresetsLoad load = LoadPresets(TScanFilters{});
    ASSERT_TRUE(load.Presets.SavingRefused().has_value());
    TfrmFilters editor(std::move(load.Presets));
    std::vector<TSettingsError> told;
    editor.SetErrorReporter([&](const TSettingsError& error) { told.push_back(error); });
    int saves = 0;
    QObject::connect(&editor, &TfrmFilters::PresetsSaved, [&](int) { ++saves; });
    editor.show();
    editor.close();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Kind, TSettingsError::TKind::NotSaved);
    EXPECT_EQ(saves, 1); // the box is filled anew from the presets in memory all the same
    EXPECT_EQ(Stored("Presets", "Count"), TRegData(std::string("three")));
    EXPECT_EQ(Stored("Presets\\0001", "Caption"), TRegData(std::string("stored 1")));
}

} // namespace

namespace {

// The working folder of the program for a scope.
class TWorkingFolder {
public:
    explicit TWorkingFolder(const std::string& path) : old_(QDir::currentPath()) { QDir::setCurrent(QString::fromStdString(path)); }
    ~TWorkingFolder() { QDir::setCurrent(old_); }
    TWorkingFolder(const TWorkingFolder&) = delete;
    TWorkingFolder& operator=(const TWorkingFolder&) = delete;

private:
    QString old_;
};

} // namespace

// A preset keeps absolute folders only: a relative one becomes the folder it names from the
// working folder, when the field is left and when the preset is added or changed.
TEST_F(PresetEditorTest, RelativeFoldersBecomeAbsoluteFromTheWorkingFolder) {
    TWorkingFolder here(tree.Root());
    TfrmFilters editor(ListOf({Preset("one")}));
    editor.show();
    editor.edTitle->setText("relative");
    editor.srcPath->setText("source");
    editor.dstPath->setText("./destination/");
    EXPECT_TRUE(editor.butAdd->isEnabled());
    Press(editor.butAdd);
    ASSERT_EQ(editor.Presets().Count(), 2);
    EXPECT_EQ(editor.Presets()[1].SrcPath, src);
    EXPECT_EQ(editor.Presets()[1].DstPath, dst);
    EXPECT_EQ(editor.srcPath->text().toStdString(), src);

    // Leaving the field is enough.
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    editor.srcPath->setFocus();
    editor.srcPath->setText("destination");
    editor.edTitle->setFocus();
    EXPECT_EQ(editor.srcPath->text().toStdString(), dst);
    editor.srcPath->setText(""); // nothing typed stays nothing
    editor.srcPath->MakeAbsolute();
    EXPECT_EQ(editor.srcPath->text(), QString());
}

// Filter texts that give no masks are refused when the user confirms, with a message naming
// the text; the preset stays as it was. An empty include text means every file.
TEST_F(PresetEditorTest, FilterTextsThatGiveNoMasksAreRefusedWithAMessage) {
    std::vector<QString> shown;
    SetModalBoxRunner([&](QMessageBox& box) {
        shown.push_back(box.text());
        return static_cast<int>(QMessageBox::Ok);
    });
    struct TCase {
        const char* Incl;
        const char* Excl;
        const char* Message; // the start of the message; empty when the text is taken
    };
    const TCase cases[] = {
        {"\"unterminated", "", "The include masks \"\"unterminated\" have a double quote that is never closed."},
        {"*.txt", "*.bak,\"old", "The exclude masks \"*.bak,\"old\" have a double quote that is never closed."},
        {"   ", "", "The include masks \"   \" hold no mask"},
        {"", "", ""},
        {"\"with blank.txt\",*.doc", "   ", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Incl);
        shown.clear();
        TfrmFilters editor(ListOf({Preset("one")}));
        editor.SelectPreset(&editor.Presets()[0]);
        editor.edInclFilters->setText(QString::fromUtf8(c.Incl));
        editor.edExclFilters->setText(QString::fromUtf8(c.Excl));
        const bool taken = *c.Message == '\0';
        Press(editor.butModify);
        Press(editor.butAdd);
        EXPECT_EQ(editor.Presets().Count(), taken ? 2 : 1);
        EXPECT_EQ(editor.Presets()[0].InclFilters, taken ? c.Incl : "*");
        if (taken) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 2u); // once for each command
            EXPECT_TRUE(shown[0].startsWith(QString::fromUtf8(c.Message))) << shown[0].toStdString();
        }
    }
    SetModalBoxRunner({});
}
