// The main window with its presets, the preset editor, the window placement and the column
// layouts, over a real hive file and restarted as the next run of the program finds it.
#include "app/Main.h"
#include "app/ModalBox.h"

#include "settings/Presets.h"
#include "settings/RegistryUtils.h"
#include "app/ScanFilters.h"
#include "settings/SettingsTestSupport.h"
#include "settings/WindowLayout.h"
#include "support/TempTree.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

constexpr int kWait = 60000; // ms; a ceiling for the event loop, not a timing

std::string Strip(std::string path) {
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// A preset as an earlier run stored it.
struct TStoredPreset {
    std::string Caption, Src, Dst;
    int Threshold = 2;
};

struct PresetsWindow : testing::Test {
    TempTree home;  // the settings file
    TempTree trees; // the folders the presets name
    std::unique_ptr<TfrmMain> w;

    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        SetSettingsFile(File());
    }
    void TearDown() override {
        w.reset();
        SetSettingsFile(home.Path("unused.reg"));
    }
    std::string File() const { return home.Path("registry.reg"); }
    std::string Folder(const std::string& rel) { return Strip(trees.Dir(rel)); }

    // A run of the program: the store starts from the file, as a new process does.
    void Start() {
        SetSettingsFile(File());
        w = std::make_unique<TfrmMain>();
        w->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->Ready(); }, kWait));
    }
    void Restart() {
        ASSERT_TRUE(w->close());
        w.reset();
        Start();
    }

    // Settings written before a start, as an earlier run or a hand edit left them.
    void StoreStr(const std::string& path, const std::string& value) {
        TSettingsStore store(File());
        RegWriteStr(store, path, value);
    }
    void StoreInt(const std::string& path, int value) {
        TSettingsStore store(File());
        RegWriteInt(store, path, value);
    }
    void StorePresets(const std::vector<TStoredPreset>& presets, int selected) {
        TSettingsStore store(File());
        for (std::size_t i = 0; i < presets.size(); ++i) {
            const std::string key = "Presets\\" + PresetKeyName(static_cast<int>(i) + 1) + "\\";
            RegWriteStr(store, key + "Caption", presets[i].Caption);
            RegWriteStr(store, key + "SrcPath", presets[i].Src);
            RegWriteStr(store, key + "Dstpath", presets[i].Dst);
            RegWriteInt(store, key + "Threshold", presets[i].Threshold);
        }
        RegWriteInt(store, "Presets\\Count", static_cast<int>(presets.size()));
        RegWriteInt(store, "Presets\\Selected", selected);
    }
    // A value as the next run reads it; null when it is not stored.
    std::optional<TRegData> Stored(const std::string& key, const std::string& name) const {
        return StoredValue(File(), key, name);
    }

    QStringList BoxTexts() const {
        QStringList texts;
        for (int i = 0; i < w->cbPresets->count(); ++i) texts << w->cbPresets->itemText(i);
        return texts;
    }
    // The user chooses an entry of the preset box.
    void Pick(int entry) {
        w->cbPresets->setCurrentIndex(entry);
        emit w->cbPresets->activated(entry);
    }
    void OpenEditor() {
        Pick(w->cbPresets->count() - 1);
        ASSERT_TRUE(w->frmFilters->isVisible());
        ASSERT_TRUE(w->frmFilters->isModal());
    }
    void Trees(const std::string& src, const std::string& dst) const {
        EXPECT_EQ(w->srcFolders->SelectedPath(), src);
        EXPECT_EQ(w->dstFolders->SelectedPath(), dst);
    }
};

TEST_F(PresetsWindow, PresetsAddedInTheEditorAreAppliedAndComeBackAfterARestart) {
    Start();
    // A first start offers the default preset, selected; it is stored when the editor closes.
    EXPECT_EQ(BoxTexts(), (QStringList{"Default", "Edit presets..."}));
    EXPECT_EQ(w->cbPresets->currentIndex(), 0);
    EXPECT_EQ(Stored("Presets", "Selected"), TRegData(std::uint32_t{1}));
    EXPECT_EQ(Stored("Presets", "Count"), TRegData(std::uint32_t{0}));

    const std::string photosSrc = Folder("photos/src"), photosDst = Folder("photos/dst");
    const std::string musicSrc = Folder("music/src"), musicDst = Folder("music/dst");
    OpenEditor();
    TfrmFilters& editor = *w->frmFilters;
    editor.edTitle->setText(QStringLiteral("Photos"));
    editor.srcPath->setText(QString::fromStdString(photosSrc));
    editor.dstPath->setText(QString::fromStdString(photosDst));
    editor.chkDoSubs->setChecked(false);
    editor.rbByDate->setChecked(true);
    editor.spTimeTheshold->setValue(7);
    editor.edInclFilters->setText(QStringLiteral("*.jpg"));
    editor.edExclFilters->clear();
    ASSERT_TRUE(editor.butAdd->isEnabled());
    editor.butAdd->Click();
    editor.edTitle->setText(QStringLiteral("Music"));
    editor.srcPath->setText(QString::fromStdString(musicSrc));
    editor.dstPath->setText(QString::fromStdString(musicDst));
    editor.chkDoSubs->setChecked(true);
    editor.rbByContent->setChecked(true);
    editor.spTimeTheshold->setValue(3);
    editor.edInclFilters->clear();
    editor.edExclFilters->setText(QStringLiteral("*.tmp"));
    editor.butAdd->Click();
    editor.close();

    // The box is filled anew and the preset selected in the editor applied.
    EXPECT_FALSE(editor.isVisible());
    EXPECT_EQ(BoxTexts(), (QStringList{"Default", "Photos", "Music", "Edit presets..."}));
    EXPECT_EQ(w->cbPresets->currentIndex(), 2);
    Trees(musicSrc, musicDst);
    EXPECT_EQ(w->srcPath->text().toStdString(), musicSrc);
    EXPECT_TRUE(w->chkDoSubs->isChecked());
    EXPECT_TRUE(w->rbByContent->isChecked());
    EXPECT_EQ(w->spTimeTheshold->value(), 3);
    EXPECT_EQ(w->InclFilters, QStringLiteral("*")); // an empty include text means every file
    EXPECT_EQ(w->ExclFilters, QStringLiteral("*.tmp"));
    EXPECT_EQ(Stored("Presets", "Count"), TRegData(std::uint32_t{3}));
    EXPECT_EQ(Stored("Presets\\0002", "Caption"), TRegData(std::string("Photos")));

    // Choosing a preset moves the trees without losing the choice; the editor follows.
    Pick(1);
    EXPECT_EQ(w->cbPresets->currentIndex(), 1);
    Trees(photosSrc, photosDst);
    EXPECT_FALSE(w->chkDoSubs->isChecked());
    EXPECT_TRUE(w->rbByDate->isChecked());
    EXPECT_EQ(w->spTimeTheshold->value(), 7);
    EXPECT_EQ(w->InclFilters, QStringLiteral("*.jpg"));
    EXPECT_EQ(w->ExclFilters, QString()); // an empty exclude text stays empty
    EXPECT_EQ(editor.SelectedIndex(), 1);
    EXPECT_EQ(editor.edTitle->text(), QStringLiteral("Photos"));
    // Ticking a box keeps the preset; browsing to another folder does not.
    w->chkDoSubs->click();
    EXPECT_EQ(w->cbPresets->currentIndex(), 1);
    w->chkDoSubs->click();

    Restart();
    EXPECT_EQ(BoxTexts(), (QStringList{"Default", "Photos", "Music", "Edit presets..."}));
    EXPECT_EQ(w->cbPresets->currentIndex(), 1);
    Trees(photosSrc, photosDst);
    EXPECT_TRUE(w->rbByDate->isChecked());
    EXPECT_EQ(w->InclFilters, QStringLiteral("*.jpg"));
    EXPECT_EQ(w->frmFilters->Presets().Count(), 3);
    EXPECT_EQ(w->frmFilters->SelectedIndex(), 1);

    ASSERT_TRUE(w->srcFolders->SelectFolder(musicSrc));
    EXPECT_EQ(w->cbPresets->currentIndex(), -1);
}

TEST_F(PresetsWindow, TheEditorClosedWithNoSelectionLeavesTheWindowAsItWas) {
    const std::string src = Folder("a"), dst = Folder("b");
    StorePresets({{"One", src, dst, 4}}, 1);
    Start();
    Trees(src, dst);
    w->chkDoHidden->click();
    w->chkOneFileSystem->click();
    OpenEditor();
    w->frmFilters->vtFilters->selectionModel()->clear();
    w->frmFilters->close();
    EXPECT_EQ(BoxTexts(), (QStringList{"One", "Edit presets..."}));
    EXPECT_EQ(w->cbPresets->currentIndex(), -1);
    Trees(src, dst);
    EXPECT_TRUE(w->chkDoHidden->isChecked());
    EXPECT_EQ(w->spTimeTheshold->value(), 4);

    // With no preset the window's settings are stored as the Last record, with fixed filters.
    ASSERT_TRUE(w->close());
    EXPECT_EQ(Stored("Presets", "Selected"), TRegData(std::uint32_t{0}));
    EXPECT_EQ(Stored("Presets\\Last", "DoHidden"), TRegData(std::uint32_t{1}));
    EXPECT_EQ(Stored("Presets\\Last", "OneFileSystem"), TRegData(std::uint32_t{1}));
    EXPECT_EQ(Stored("Presets\\Last", "Threshold"), TRegData(std::uint32_t{4}));
    EXPECT_EQ(Stored("Presets\\Last", "SrcPath"), TRegData(src));
    EXPECT_EQ(Stored("Presets\\Last", "ExclFilters"), TRegData(std::string("*.lnk,*.url")));
}

// What the start shows by "Presets\Selected": a preset's settings, or the Last record; with no
// preset or the first, the trees then go to the folders shown at the last close.
TEST_F(PresetsWindow, TheStoredSelectionDecidesWhatTheStartShows) {
    struct TCase {
        int Selected;
        bool LastFoldersStored;
        int Entry; // the box's selection once the window is ready
        std::string Src, Dst;
        int Threshold;
    };
    const std::string oneSrc = Folder("one/s"), oneDst = Folder("one/d");
    const std::string twoSrc = Folder("two/s"), twoDst = Folder("two/d");
    const std::string lastSrc = Folder("last/s"), lastDst = Folder("last/d");
    const std::string recSrc = Folder("record/s"), recDst = Folder("record/d");
    const TCase cases[] = {
        // The first preset, then the last folders: the box no longer claims the preset.
        {1, true, -1, lastSrc, lastDst, 3},
        {1, false, 0, oneSrc, oneDst, 3},
        {2, true, 1, twoSrc, twoDst, 9}, // the second preset keeps its folders
        {0, false, -1, recSrc, recDst, 5}, // the Last record's values
        {0, true, -1, lastSrc, lastDst, 5},
        {7, false, -1, recSrc, recDst, 5}, // an entry that does not exist selects nothing
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "Selected " << c.Selected << ", last folders " << c.LastFoldersStored);
        std::remove(File().c_str());
        StorePresets({{"One", oneSrc, oneDst, 3}, {"Two", twoSrc, twoDst, 9}}, c.Selected);
        StoreInt("Presets\\Last\\DoSubs", 0);
        StoreInt("Presets\\Last\\Threshold", 5);
        StoreStr("Presets\\Last\\SrcPath", recSrc);
        StoreStr("Presets\\Last\\Dstpath", recDst);
        if (c.LastFoldersStored) {
            StoreStr("LastSrcPath", lastSrc);
            StoreStr("LastDstPath", lastDst);
        }
        Start();
        EXPECT_EQ(w->cbPresets->currentIndex(), c.Entry);
        Trees(c.Src, c.Dst);
        EXPECT_EQ(w->spTimeTheshold->value(), c.Threshold);
        EXPECT_EQ(w->chkDoSubs->isChecked(), c.Threshold != 5);
        w.reset();
    }
}

TEST_F(PresetsWindow, PlacementAndColumnLayoutsSurviveARestart) {
    Start();
    // A first start centres the window and stores where it is at once.
    const QPoint centred = w->pos();
    EXPECT_EQ(Stored("MainWindow", "WinTop"), TRegData(static_cast<std::uint32_t>(centred.y())));
    EXPECT_EQ(Stored("MainWindow", "WinState"), TRegData(std::uint32_t{0}));

    w->move(30, 20);
    w->resize(860, 530);
    w->srcMiss->Header()->resizeSection(1, 222);
    w->dstConflict->Header()->resizeSection(3, 61);
    // The user sorts a list by its size column, then clicks again for the reversed order.
    w->pcResults->setCurrentWidget(w->tsNewer);
    QHeaderView* header = w->dstNewer->Header();
    const QPoint size(header->sectionViewportPosition(TFileListModel::colSize) + 5, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, size);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, size);
    ASSERT_EQ(w->dstNewer->Model().SortOrder(), Qt::DescendingOrder);
    OpenEditor();
    const QSize editorSize = w->frmFilters->minimumSizeHint() + QSize(20, 10);
    w->frmFilters->move(50, 60);
    w->frmFilters->resize(editorSize);
    w->frmFilters->close();

    Restart();
    EXPECT_EQ(w->pos(), QPoint(30, 20));
    EXPECT_EQ(w->size(), QSize(860, 530));
    EXPECT_EQ(w->srcMiss->Header()->sectionSize(1), 222);
    EXPECT_EQ(w->dstConflict->Header()->sectionSize(3), 61);
    EXPECT_EQ(w->dstNewer->Header()->sortIndicatorSection(), TFileListModel::colSize);
    EXPECT_EQ(w->dstNewer->Header()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(w->dstNewer->Model().SortColumn(), TFileListModel::colSize);
    EXPECT_EQ(w->dstNewer->Model().SortOrder(), Qt::DescendingOrder);
    EXPECT_EQ(w->srcNewer->Model().SortColumn(), -1);
    EXPECT_EQ(Stored("Columns", "dNewer_col"), TRegData(std::uint32_t{TFileListModel::colSize}));
    EXPECT_TRUE(Stored("Columns", "dConflict_03"));
    OpenEditor();
    EXPECT_EQ(w->frmFilters->pos(), QPoint(50, 60));
    EXPECT_EQ(w->frmFilters->size(), editorSize);
    w->frmFilters->close();

    // Closed maximised: the state is stored and the normal bounds stay.
    w->showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->isMaximized(); }, kWait));
    Restart();
    EXPECT_TRUE(w->isMaximized());
    EXPECT_EQ(Stored("MainWindow", "WinState"), TRegData(std::uint32_t{2}));
    EXPECT_EQ(Stored("MainWindow", "WinWidth"), TRegData(std::uint32_t{860}));
    EXPECT_EQ(w->normalGeometry().size(), QSize(860, 530));
}

TEST_F(PresetsWindow, UnreadableSettingsAreToldOnceAndStayStored) {
    StorePresets({{"One", Folder("a"), Folder("b")}}, 1);
    StoreStr("Presets\\0001\\Threshold", "soon");
    StoreInt("MainWindow\\WinTop", 10);
    StoreStr("MainWindow\\WinWidth", "wide");
    Start();
    const auto boxes = w->findChildren<QMessageBox*>(QStringLiteral("SettingsProblem"));
    ASSERT_EQ(boxes.size(), 1);
    const QString text = boxes[0]->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Some settings could not be read"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Threshold"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("WinWidth"))) << text.toStdString();
    EXPECT_EQ(w->cbPresets->currentIndex(), 0);
    EXPECT_EQ(w->spTimeTheshold->value(), 2); // the default stands in
    // Saving the presets writes the value back as it was found.
    OpenEditor();
    w->frmFilters->close();
    ASSERT_TRUE(w->close());
    EXPECT_EQ(Stored("Presets\\0001", "Threshold"), TRegData(std::string("soon")));
}

TEST_F(PresetsWindow, AHundredThousandStoredPresetsStart) {
    const std::string src = Folder("third/s"), dst = Folder("third/d");
    StoreInt("Presets\\Count", 100000);
    StoreInt("Presets\\Selected", 3);
    StoreStr("Presets\\0003\\Caption", "Third");
    StoreStr("Presets\\0003\\SrcPath", src);
    StoreStr("Presets\\0003\\Dstpath", dst);
    StoreStr("Presets\\" + PresetKeyName(100000) + "\\Caption",
             "Last"); // the presets between are missing
    Start();
    ASSERT_EQ(w->cbPresets->count(), 100001);
    EXPECT_EQ(w->cbPresets->currentIndex(), 2);
    EXPECT_EQ(w->cbPresets->currentText(), QStringLiteral("Third"));
    EXPECT_EQ(w->cbPresets->itemText(99998), QStringLiteral("Last used settings"));
    EXPECT_EQ(w->cbPresets->itemText(99999), QStringLiteral("Last"));
    Trees(src, dst);
    OpenEditor();
    EXPECT_EQ(w->frmFilters->vtFilters->model()->rowCount(), 100000);
    EXPECT_EQ(w->frmFilters->SelectedIndex(), 2);
    EXPECT_EQ(w->frmFilters->edTitle->text(), QStringLiteral("Third"));
}

} // namespace

// A preset whose folder is not there (an unplugged drive) or is no full path shows it in the
// field; the tree cannot follow, so Scan waits and the field says why. A scan never takes the
// tree's folder in place of the one shown.
TEST_F(PresetsWindow, APresetFolderThatIsNotThereKeepsScanOffAndTheFieldSaysWhy) {
    const std::string src = Folder("s"), dst = Folder("d");
    const std::string unplugged = trees.Path("unplugged_drive/photos");
    StorePresets({{"Good", src, dst}, {"Unplugged", unplugged, dst}, {"Relative", "s", dst}}, 1);
    Start();
    Trees(src, dst);
    ASSERT_TRUE(w->acScan->isEnabled());
    EXPECT_TRUE(w->srcPath->Problem().isEmpty());

    struct TCase {
        int Entry;
        std::string Field;
        const char* Problem; // the start of the field's hint; empty for none
    };
    const TCase cases[] = {
        {1, unplugged, "This folder does not exist"},
        {2, "s", "Type the full path of the folder"},
        {0, src, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Field);
        Pick(c.Entry);
        EXPECT_EQ(w->srcPath->text().toStdString(), c.Field);
        EXPECT_EQ(w->srcFolders->SelectedPath(), src); // the tree could not follow
        EXPECT_EQ(w->acScan->isEnabled(), *c.Problem == '\0');
        if (*c.Problem == '\0')
            EXPECT_TRUE(w->srcPath->Problem().isEmpty()) << w->srcPath->Problem().toStdString();
        else
            EXPECT_TRUE(w->srcPath->Problem().startsWith(QLatin1String(c.Problem))) << w->srcPath->Problem().toStdString();
        EXPECT_EQ(w->srcPath->toolTip(), w->srcPath->Problem());
        EXPECT_EQ(w->srcPath->styleSheet().contains(QLatin1String("border")), *c.Problem != '\0');
        EXPECT_EQ(w->ShownFolder(TSide::Source), *c.Problem == '\0' ? src : std::string());
    }
}

// Filter texts that give no masks stop the scan at its start with a message naming the text; an
// empty include text still means every file, and a file matched by two masks is listed once.
TEST_F(PresetsWindow, FilterTextsThatGiveNoMasksStopTheScanWithAMessage) {
    const std::string src = Folder("s"), dst = Folder("d");
    {
        std::ofstream(src + "/a.txt") << "a";
    }
    std::vector<QString> shown;
    SetModalBoxRunner([&](QMessageBox& box) {
        shown.push_back(box.text());
        return static_cast<int>(QMessageBox::Ok);
    });
    struct TCase {
        const char* Incl;
        const char* Excl;
        const char* Message; // empty: the scan runs
        int Listed;          // entries of srcMiss after the scan
    };
    const TCase cases[] = {
        {"\"unterminated", "", "The include masks \"\"unterminated\" have a double quote that is never closed.", 0},
        {"   ", "", "The include masks \"   \" hold no mask", 0},
        {"*.txt", "\"*.bak", "The exclude masks \"\"*.bak\" have a double quote that is never closed.", 0},
        {"", "", "", 1},
        {"*.txt *.TXT", "", "", 1},
        {"\"a.txt\",a*", "   ", "", 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Incl);
        std::remove(File().c_str());
        StorePresets({{"Filters", src, dst}}, 1);
        StoreStr("Presets\\" + PresetKeyName(1) + "\\InclFilters", c.Incl);
        StoreStr("Presets\\" + PresetKeyName(1) + "\\ExclFilters", c.Excl);
        shown.clear();
        Start();
        ASSERT_TRUE(w->acScan->isEnabled());
        w->acScan->trigger();
        if (*c.Message != '\0') {
            EXPECT_FALSE(w->Scanning());
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_TRUE(shown[0].startsWith(QString::fromUtf8(c.Message))) << shown[0].toStdString();
            EXPECT_TRUE(w->acScan->isEnabled()); // the user may mend the preset and scan
        } else {
            EXPECT_TRUE(shown.empty());
            ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Scanning(); }, kWait));
            EXPECT_EQ(w->srcMiss->Count(), c.Listed);
        }
        w.reset();
    }
    SetModalBoxRunner({});
}
