// A main window on a settings file and data folders of its own, for the tests of the window's
// languages, help and version check.
#pragma once

#include "app/Main.h"
#include "app/ModalBox.h"
#include "i18n/DataFolders.h"
#include "i18n/Global.h"
#include "i18n/HelpViewer.h"
#include "settings/RegistryUtils.h"
#include "support/TempTree.h"

#include <QLocale>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

// Texts in the messages of failed checks.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

inline constexpr int kWindowWait = 60000; // ms; a ceiling for the event loop, not a timing

// Sets an environment variable for a scope and puts the old value back.
class TScopedEnv {
  public:
    TScopedEnv(const char* name, const char* value) : name_(name) {
        if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
        if (value != nullptr)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~TScopedEnv() {
        if (old_)
            qputenv(name_, *old_);
        else
            qunsetenv(name_);
    }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<QByteArray> old_;
};

// What a message box that the window ran looked like.
struct TShownBox {
    QString Title, Text;
    QMessageBox::Icon Icon;
    QMessageBox::StandardButtons Buttons;
    QWidget* Owner;
};

struct WindowFixture : testing::Test {
    TempTree home; // the settings file
    TempTree data; // the folders beside the program: Languages/, Help/
    std::unique_ptr<TfrmMain> w;
    std::vector<TShownBox> boxes;
    TScopedEnv messages{"LC_ALL", "en_US.UTF-8"};

    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        SetSettingsFile(SettingsFile());
        SetDataFolderRoot(data.Root());
        SetModalBoxRunner([this](QMessageBox& box) {
            boxes.push_back({box.windowTitle(), box.text(), box.icon(), box.standardButtons(), box.parentWidget()});
            return static_cast<int>(QMessageBox::Ok);
        });
    }
    void TearDown() override {
        w.reset();
        CloseAllHelp();
        SelectHelpLanguage(kHelpFallbackLanguage);
        SetModalBoxRunner({});
        SetDataFolderRoot({});
        SetSettingsFile(home.Path("unused.reg"));
        ResetLanguage();
    }
    std::string SettingsFile() const { return home.Path("registry.reg"); }

    // Copies a shipped language file into Languages/.
    void ShipLanguage(const std::string& name) {
        std::filesystem::create_directories(data.Path("Languages"));
        std::filesystem::copy_file(TWINFOLD_RESOURCES "Languages/" + name + ".txt",
                                   data.Path("Languages/" + name + ".txt"));
    }
    // Copies the shipped help of a language (and the shared style sheet) into Help/.
    void ShipHelp(const std::string& language) {
        std::filesystem::create_directories(data.Path("Help"));
        std::filesystem::copy(TWINFOLD_RESOURCES "Help/" + language, data.Path("Help/" + language));
        std::filesystem::copy_file(TWINFOLD_RESOURCES "Help/help.css", data.Path("Help/help.css"),
                                   std::filesystem::copy_options::skip_existing);
    }

    void Open() {
        w = std::make_unique<TfrmMain>();
        w->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->Ready(); }, kWindowWait));
    }
    // The deferred step that a language switch starts has run.
    void WaitForDeferredStep() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Timer3->isActive(); }, kWindowWait));
    }
    // A second store on the same file, as the next run of the program reads it.
    std::string Stored(const char* setting) {
        TSettingsStore store(SettingsFile());
        return RegReadStr(store, setting, "(none)");
    }
};
