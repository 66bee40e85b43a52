// The window program on Windows: a scan of a small pair fills the lists, copies and deletes from
// them, a pair of a drive letter and a UNC path, the preset editor and a language switch kept in
// the registry, the placement kept there across a restart. Runs headless (the minimal platform)
// and under Wine in the test run.
#include "app/Main.h"
#include "app/FileList.h"
#include "app/Languages.h"
#include "app/ModalBox.h"
#include "app/ScanFilters.h"
#include "i18n/DataFolders.h"
#include "i18n/Global.h"
#include "i18n/LanguageFile.h"
#include "settings/RegistryUtils.h"
#include "support/HeadlessPlatform.h"
#include "support/TempTree.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <windows.h>

#include <cwctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kWait = 60000; // ms; a ceiling for the event loop, not a timing

bool Exists(const platform::NativeString& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The program's settings in the registry of the current user, removed before and after each case
// (the test run's Wine prefix is its own).
void RemoveSettings() {
    const std::wstring key(kSettingsBaseKey.begin(), kSettingsBaseKey.end());
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

platform::NativeString Strip(platform::NativeString path) {
    if (path.size() > 3 && path.back() == L'\\') path.pop_back();
    return path;
}

QString Text(const platform::NativeString& path) { return QString::fromStdWString(path); }

// The texts of a shipped language file by number, as the file gives them.
std::vector<QString> FileTexts(const std::string& name) {
    std::ifstream in(TWINFOLD_RESOURCES "Languages/" + name + ".txt", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string note;
    std::vector<QString> out;
    for (const std::string& text : FillLanguageTable(bytes.str(), note)) out.push_back(QString::fromStdString(text));
    return out;
}

// The same folder as a UNC path through the administrative share of its drive:
// C:\x\y is \\localhost\C$\x\y.
platform::NativeString AsUnc(const platform::NativeString& path) {
    return L"\\\\localhost\\" + path.substr(0, 1) + L"$" + path.substr(2);
}

struct WindowsWindow : testing::Test {
    TempTree trees;
    std::unique_ptr<TfrmMain> w;
    const std::time_t t0 = LocalTime(2025, 5, 5, 10, 0, 0);

    void SetUp() override { RemoveSettings(); }
    void TearDown() override {
        w.reset();
        RemoveSettings();
    }
    void Open() {
        w = std::make_unique<TfrmMain>();
        w->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->Ready(); }, kWait));
    }
    void Scan() {
        ASSERT_TRUE(w->acScan->isEnabled());
        w->acScan->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Scanning(); }, kWait));
    }
    // The user types a folder over the one shown.
    static void Type(QLineEdit* field, const platform::NativeString& path) {
        field->selectAll();
        QTest::keyClicks(field, Text(path));
    }
    void Run(QAction* action) {
        ASSERT_TRUE(action->isEnabled()) << action->objectName().toStdString();
        action->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->FileActionRunning(); }, kWait));
    }
};

} // namespace

TEST_F(WindowsWindow, AScanFillsTheListsAndTheirCopyAndDeleteChangeTheFiles) {
    trees.File("src/only/a.txt", "a", t0);
    trees.File("src/b.txt", "b", t0);
    trees.File("src/pair.txt", "same", t0);
    trees.File("dst/pair.txt", "same", t0);
    trees.File("dst/newer.txt", "newer", t0 + 7200);
    trees.File("src/newer.txt", "older", t0);
    // A read-only file and a folder with the system attribute are listed like any other.
    trees.SetAttributes("src/b.txt", FILE_ATTRIBUTE_READONLY);
    trees.SetAttributes("src/only", FILE_ATTRIBUTE_SYSTEM);
    Open();
    // The user types both folders as Windows paths, with backslashes, over the home folder shown.
    w->srcPath->selectAll();
    QTest::keyClicks(w->srcPath, QString::fromStdWString(Strip(trees.Path("src"))));
    w->dstPath->selectAll();
    QTest::keyClicks(w->dstPath, QString::fromStdWString(Strip(trees.Path("dst"))));
    ASSERT_EQ(w->srcFolders->SelectedPath(), Strip(trees.Path("src")));
    Scan();
    EXPECT_EQ(w->srcMiss->Count(), 2);
    EXPECT_EQ(w->dstNewer->Count(), 1);
    EXPECT_EQ(w->srcDups->Count(), 1);
    EXPECT_EQ(w->srcPath->text(), QString::fromStdWString(Strip(trees.Path("src"))));

    Run(w->acSrcMissCopy); // nothing selected, selection not needed: every entry
    EXPECT_EQ(w->srcMiss->Count(), 0);
    EXPECT_TRUE(Exists(trees.Path("dst/only/a.txt")));
    EXPECT_TRUE(Exists(trees.Path("dst/b.txt")));
    EXPECT_EQ(w->srcDups->Count(), 3);

    // Delete the selected source duplicate: its counterpart becomes a missing file.
    const int row = w->srcDups->FindFile(trees.Path("src/pair.txt"));
    ASSERT_GE(row, 0);
    w->srcDups->Model().SetSelected(row, true);
    Run(w->acSrcDupDel);
    EXPECT_FALSE(Exists(trees.Path("src/pair.txt")));
    EXPECT_TRUE(Exists(trees.Path("dst/pair.txt")));
    EXPECT_EQ(w->dstMiss->Count(), 1);
}

TEST_F(WindowsWindow, ThePlacementInTheRegistryComesBackAfterARestart) {
    Open();
    w->setGeometry(40, 50, 900, 640);
    const QRect placed = w->geometry();
    ASSERT_TRUE(w->close());
    w.reset();
    Open();
    EXPECT_EQ(w->geometry().size(), placed.size());
    EXPECT_EQ(w->geometry().topLeft(), placed.topLeft());
}

// A pair of a drive letter and a UNC path, the share's path pasted into its field.
struct UncPair : WindowsWindow {
    platform::NativeString src, dst;
    void SetUp() override {
        WindowsWindow::SetUp();
        trees.File("src/only.txt", "only", t0);
        trees.File("src/pair.txt", "same", t0);
        trees.File("dst/pair.txt", "same", t0);
        trees.File("dst/sub/back.txt", "back", t0);
        src = Strip(trees.Path("src"));
        dst = AsUnc(Strip(trees.Path("dst")));
        if (!Exists(dst + L"\\pair.txt"))
            GTEST_SKIP() << "the system reaches no UNC path " << Text(dst).toStdString();
        Open();
        Type(w->srcPath, src);
        // Pasted, as a share's path is often copied in (typed key by key: a case of its own).
        w->dstPath->selectAll();
        w->dstPath->insert(Text(dst));
        ASSERT_EQ(w->srcFolders->SelectedPath(), src);
        ASSERT_EQ(w->dstFolders->SelectedPath(), dst);
        Scan();
    }
};

TEST_F(UncPair, AScanFillsTheLists) {
    EXPECT_EQ(w->srcMiss->Count(), 1);
    EXPECT_EQ(w->dstMiss->Count(), 1);
    EXPECT_EQ(w->srcDups->Count(), 1);
}

// The tree lists the server's shares while it shows the folder, and its share is not among them
// as typed (an administrative share is never listed; Wine lists it in small letters): the side
// keeps the folder, the lists their actions.
TEST_F(UncPair, TheSideKeepsTheSharePathAndCopiesGoEachWayAcross) {
    EXPECT_EQ(Text(w->dstFolders->SelectedPath()).compare(Text(dst), Qt::CaseInsensitive), 0)
        << Text(w->dstFolders->SelectedPath()).toStdString();
    EXPECT_EQ(w->dstPath->text(), Text(dst));
    Run(w->acSrcMissCopy);
    Run(w->acDstMissCopy);
    EXPECT_TRUE(Exists(trees.Path("dst/only.txt")));
    EXPECT_TRUE(Exists(trees.Path("src/sub/back.txt")));
    EXPECT_EQ(w->srcMiss->Count(), 0);
    EXPECT_EQ(w->dstMiss->Count(), 0);
    EXPECT_EQ(w->srcDups->Count(), 3);
}

// Typed key by key, a path passes through texts that name no folder or another one: a UNC path
// through "\" (the root of the current drive) and "\\localhost" (a server). The field keeps
// every key as typed, and the tree takes the folder once the path names it, and only then.
TEST_F(WindowsWindow, APathTypedKeyByKeyStaysAsTypedAndTheTreeTakesItsFolder) {
    trees.File("src/a.txt", "a", t0);
    trees.File("dst/b.txt", "b", t0);
    const platform::NativeString src = Strip(trees.Path("src")), dst = Strip(trees.Path("dst"));
    const bool uncReached = Exists(AsUnc(dst) + L"\\b.txt");
    platform::NativeString lower = dst;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));
    const struct {
        const char* what;
        platform::NativeString typed;
        platform::NativeString folder; // the tree takes it; none: the field is marked as no full path
    } cases[] = {
        {"a UNC path", AsUnc(dst), AsUnc(dst)},
        {"other letter case", lower, dst},
        {"from the root of the current drive", dst.substr(2), {}},
        {"a server without a share", L"\\\\localhost", {}},
    };
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.typed.starts_with(L"\\\\") && !uncReached) continue;
        Type(w->dstPath, src);
        ASSERT_EQ(w->dstFolders->SelectedPath(), src);
        Type(w->dstPath, c.typed);
        EXPECT_EQ(w->dstPath->text(), Text(c.typed));
        if (!c.folder.empty()) {
            EXPECT_EQ(Text(w->dstFolders->SelectedPath()).compare(Text(c.folder), Qt::CaseInsensitive), 0)
                << Text(w->dstFolders->SelectedPath()).toStdString();
            EXPECT_EQ(w->dstPath->Problem(), QString());
        } else {
            EXPECT_EQ(w->dstFolders->SelectedPath(), src);
            EXPECT_EQ(w->dstPath->Problem(), QString::fromStdString(LangText(713)));
        }
    }
}

TEST_F(WindowsWindow, APresetMadeInTheEditorIsStoredInTheRegistryAndComesBack) {
    trees.File("photos/src/a.jpg", "a", t0);
    trees.File("photos/dst/b.jpg", "b", t0);
    const platform::NativeString src = Strip(trees.Path("photos/src"));
    const platform::NativeString dst = Strip(trees.Path("photos/dst"));
    Open();
    // The last entry of the box opens the editor.
    const auto openEditor = [&] {
        const int editorEntry = w->cbPresets->count() - 1;
        w->cbPresets->setCurrentIndex(editorEntry);
        emit w->cbPresets->activated(editorEntry);
    };
    openEditor();
    TfrmFilters& editor = *w->frmFilters;
    ASSERT_TRUE(editor.isVisible());
    editor.edTitle->setText(QStringLiteral("Photos"));
    editor.srcPath->setText(Text(src));
    editor.dstPath->setText(Text(dst));
    editor.spTimeTheshold->setValue(7);
    ASSERT_TRUE(editor.butAdd->isEnabled());
    editor.butAdd->Click();
    editor.close();
    EXPECT_FALSE(editor.isVisible());
    ASSERT_EQ(w->cbPresets->count(), 3);
    EXPECT_EQ(w->cbPresets->itemText(1), QStringLiteral("Photos"));
    EXPECT_EQ(w->cbPresets->currentIndex(), 1);
    EXPECT_EQ(w->srcFolders->SelectedPath(), src);
    EXPECT_EQ(w->dstFolders->SelectedPath(), dst);
    // In the registry at once, as the next start reads it.
    EXPECT_EQ(RegReadInt("Presets\\Count", -1), 2);
    EXPECT_EQ(RegReadStr("Presets\\" + PresetKeyName(2) + "\\Caption", "(none)"), "Photos");
    EXPECT_EQ(RegReadStr("Presets\\" + PresetKeyName(2) + "\\SrcPath", "(none)"), Text(src).toStdString());

    // Changed in the editor: the new threshold is stored and comes back after a restart.
    openEditor();
    ASSERT_TRUE(editor.isVisible());
    ASSERT_EQ(editor.edTitle->text(), QStringLiteral("Photos"));
    editor.spTimeTheshold->setValue(9);
    ASSERT_TRUE(editor.butModify->isEnabled());
    editor.butModify->Click();
    editor.close();
    EXPECT_EQ(RegReadInt("Presets\\" + PresetKeyName(2) + "\\Threshold", -1), 9);
    ASSERT_TRUE(w->close());
    w.reset();
    Open();
    ASSERT_EQ(w->cbPresets->count(), 3);
    EXPECT_EQ(w->cbPresets->itemText(1), QStringLiteral("Photos"));
    EXPECT_EQ(w->cbPresets->currentIndex(), 1);
    EXPECT_EQ(w->spTimeTheshold->value(), 9);
    EXPECT_EQ(w->srcFolders->SelectedPath(), src);
    EXPECT_EQ(w->dstFolders->SelectedPath(), dst);
}

TEST_F(WindowsWindow, ALanguageSwitchRelabelsTheWindowAndIsStoredInTheRegistry) {
    // The language files beside the program, from the folder of the test; the language note
    // answered without waiting.
    TempTree data;
    std::filesystem::create_directories(data.Path("Languages"));
    for (const char* name : {"English", "Deutsch"})
        std::filesystem::copy_file(std::filesystem::path(TWINFOLD_RESOURCES "Languages/") / (std::string(name) + ".txt"),
                                   std::filesystem::path(data.Path("Languages")) / (std::string(name) + ".txt"));
    SetDataFolderRoot(data.Root());
    std::vector<QString> notes;
    SetModalBoxRunner([&](QMessageBox& box) {
        notes.push_back(box.text());
        return static_cast<int>(QMessageBox::Ok);
    });
    struct TRestore {
        std::unique_ptr<TfrmMain>& window;
        ~TRestore() {
            window.reset();
            SetModalBoxRunner({});
            SetDataFolderRoot({});
            ResetLanguage();
        }
    } restore{w};
    RegWriteStr("Language", "English");
    const std::vector<QString> de = FileTexts("Deutsch"), en = FileTexts("English");
    ASSERT_GT(de.size(), 300u);
    ASSERT_GT(en.size(), 300u);
    const auto item = [&](const QString& language) -> QAction* {
        for (QAction* a : w->mnuLanguages->actions())
            if (LanguageOfItemCaption(a->text()) == language) return a;
        return nullptr;
    };
    const auto shown = [&] {
        return std::vector<std::pair<QString, int>>{
            {w->mnuFile->title(), 300},
            {w->acScan->text(), 101},
            {w->gbDestination->title(), 131},
            {w->cbPresets->itemText(w->cbPresets->count() - 1), 254},
        };
    };
    const auto expectTexts = [&](const std::vector<QString>& texts, const char* language) {
        for (const auto& [text, n] : shown()) EXPECT_EQ(text, texts[static_cast<std::size_t>(n)]) << language << " " << n;
    };

    Open();
    expectTexts(en, "English");
    ASSERT_NE(item(QStringLiteral("Deutsch")), nullptr);
    item(QStringLiteral("Deutsch"))->trigger();
    expectTexts(de, "Deutsch");
    EXPECT_EQ(w->frmFilters->windowTitle(), QStringLiteral("Profile bearbeiten")); // the preset editor too
    EXPECT_EQ(RegReadStr("Language", "(none)"), "Deutsch");
    EXPECT_EQ(notes.size(), 1u); // the language note, once
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Timer3->isActive(); }, kWait));

    // The next start comes up in German; back to English from there.
    ASSERT_TRUE(w->close());
    w.reset();
    Open();
    expectTexts(de, "Deutsch after a restart");
    item(QStringLiteral("English"))->trigger();
    expectTexts(en, "English again");
    EXPECT_EQ(RegReadStr("Language", "(none)"), "English");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Timer3->isActive(); }, kWait));
}

int main(int argc, char** argv) {
    UseHeadlessPlatformUnlessNamed();
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
