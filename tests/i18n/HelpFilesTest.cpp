#include "i18n/DataFolders.h"
#include "i18n/Help.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

namespace {

class HelpFiles : public ::testing::Test {
  protected:
    void TearDown() override { SetDataFolderRoot({}); }
};

} // namespace

TEST_F(HelpFiles, TheLanguagesOwnFileOrElseTheEnglishOne) {
    TempTree tree;
    tree.File("Help/English/index.html", "en");
    tree.File("Help/English/filters.html", "en");
    tree.File("Help/Deutsch/index.html", "de");
    tree.Dir("Help/Deutsch/presets.html"); // a folder is no page
    tree.Dir("Help/Français");             // a language folder without pages
    tree.File("Help/Español", "not a folder");
    tree.File("Help/secret.html", "outside every language folder");
    SetDataFolderRoot(tree.Root());
    // Expected paths below Help/ ("" for none).
    auto help = [&](const std::string& rel) { return rel.empty() ? NativeString() : tree.Path("Help/" + rel); };

    struct Case {
        const char* language;
        const char* page;
        std::string file;   // HelpFilePath
        std::string folder; // HelpLanguageFolder
    } cases[] = {
        {"Deutsch", "index.html", "Deutsch/index.html", "Deutsch/"},
        {"Deutsch", "filters.html", "English/filters.html", "Deutsch/"},
        {"Deutsch", "presets.html", "English/presets.html", "Deutsch/"},
        {"Deutsch", "missing.html", "English/missing.html", "Deutsch/"},
        {"Français", "index.html", "English/index.html", "Français/"},
        {"Español", "index.html", "English/index.html", "English/"},
        {"Italiano", "index.html", "English/index.html", "English/"},
        {"English", "index.html", "English/index.html", "English/"},
        {"", "index.html", "English/index.html", "English/"},
        {"..", "secret.html", "English/secret.html", "English/"},
        {"../Help/Deutsch", "index.html", "English/index.html", "English/"},
        {"..\\Help\\Deutsch", "index.html", "English/index.html", "English/"},
        {"Deutsch", "", "", "Deutsch/"},
        {"Deutsch", "..", "", "Deutsch/"},
        {"Deutsch", "../English/index.html", "", "Deutsch/"},
        {"Deutsch", "..\\English\\index.html", "", "Deutsch/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " / " + c.page);
        EXPECT_EQ(HelpFilePath(c.language, c.page), help(c.file));
        EXPECT_EQ(HelpLanguageFolder(c.language), help(c.folder));
    }
    EXPECT_EQ(HelpFilePath("Deutsch", std::string_view("index.html\0x", 12)), NativeString());
}

TEST_F(HelpFiles, NoHelpFolderAtAllNamesTheEnglishFiles) {
    TempTree tree;
    SetDataFolderRoot(tree.Root());
    EXPECT_EQ(HelpFolder(), tree.Path("Help/"));
    EXPECT_EQ(HelpFilePath("Deutsch", "index.html"), tree.Path("Help/English/index.html"));
    EXPECT_EQ(HelpLanguageFolder("Deutsch"), tree.Path("Help/English/"));
}

TEST(HelpTopics, ContentsContextNumbersAndOtherRequests) {
    struct Case {
        std::uint16_t command;
        std::uint32_t data;
        std::optional<THelpTopic> topic;
    } cases[] = {
        {kHelpFinder, 0, THelpTopic{"index.html", ""}},
        {kHelpFinder, 7, THelpTopic{"index.html", ""}},
        {kHelpContext, 0, std::nullopt},
        {kHelpContext, hcMainWindow, THelpTopic{"window.html", ""}},
        {kHelpContext, hcFilters, THelpTopic{"filters.html", ""}},
        {kHelpContext, hcPresetEditor, THelpTopic{"presets.html", "editor"}},
        {kHelpContext, hcCommandLine, THelpTopic{"commandline.html", ""}},
        {kHelpContext, hcPairView, THelpTopic{"pairview.html", ""}},
        {kHelpContext, 4711, THelpTopic{"index.html", ""}}, // a number no page has
        {2, 5, std::nullopt},                               // any other request
        {0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.command) + " " + std::to_string(c.data));
        EXPECT_EQ(HelpTopic(c.command, c.data), c.topic);
    }
}
