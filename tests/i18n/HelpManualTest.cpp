// The shipped manuals: every link and style sheet they use exists, every page is reachable from
// the contents, and the German manual has the pages and anchors of the English one.
#include "i18n/Help.h"
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Root of the manuals in the resource folder. Each language has a subfolder here, and the style
// sheet they share lies directly in this folder, which is how CheckLinks tells the two apart.
const fs::path kHelp = fs::path(TWINFOLD_RESOURCES) / "Help";

// One manual page, taken apart once by ReadPage so that the tests can compare anchors and follow
// links without parsing again.
struct TPage {
    std::string Text;
    // The id values of the page's tags. As a set, it lets two pages be compared whatever the order
    // of their anchors.
    std::set<std::string> Ids;
    // Every href and src, with the tag it sits in.
    std::vector<std::pair<std::string, std::string>> Refs;
};

// Reads in binary so that the UTF-8 check sees the bytes as they are stored. A file that cannot be
// opened gives an empty string, not an error.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Works in two passes: the first expression finds the opening tags, the second the attributes
// inside one tag. Closing tags do not match, since a letter must follow the "<". For <a
// href="filters.html#masks"> the page gets the reference ("a", "filters.html#masks"). Attribute
// names must be in lower case and values in double quotes to be found.
TPage ReadPage(const fs::path& path) {
    TPage page;
    page.Text = ReadText(path);
    static const std::regex tag(R"(<([a-zA-Z][a-zA-Z0-9]*)\b([^>]*)>)");
    // The raw string needs its own delimiter because the pattern itself contains )" and would end
    // a plain one there.
    static const std::regex attr(R"re(\b(id|href|src)\s*=\s*"([^"]*)")re");
    for (auto t = std::sregex_iterator(page.Text.begin(), page.Text.end(), tag);
         t != std::sregex_iterator(); ++t) {
        // The attribute text has to be a named string: the inner iterator keeps pointing into it
        // for as long as that loop runs.
        const std::string name = (*t)[1], attrs = (*t)[2];
        for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attr);
             a != std::sregex_iterator(); ++a) {
            if ((*a)[1] == "id")
                page.Ids.insert((*a)[2]);
            else
                page.Refs.emplace_back(name, (*a)[2]);
        }
    }
    return page;
}

// The pages of one language's manual by file name.
std::map<std::string, TPage> ReadManual(const std::string& language) {
    std::map<std::string, TPage> pages;
    // Subfolders are not entered. A language folder that does not exist makes the iterator throw,
    // which fails the test.
    for (const auto& entry : fs::directory_iterator(kHelp / language))
        if (entry.path().extension() == ".html")
            pages.emplace(entry.path().filename().string(), ReadPage(entry.path()));
    return pages;
}

bool HasScheme(const std::string& ref) {
    static const std::regex scheme("^[a-zA-Z][a-zA-Z0-9+.-]*:");
    return std::regex_search(ref, scheme);
}

// Checks the links of one manual and returns the pages reachable from the contents.
std::set<std::string> CheckLinks(const std::string& language,
                                 const std::map<std::string, TPage>& pages) {
    std::map<std::string, std::set<std::string>> linked; // page -> pages it links to
    for (const auto& [name, page] : pages) {
        // The traces put language, page and reference into each failure message, since the checks
        // below do not name them.
        SCOPED_TRACE(language + "/" + name);
        for (const auto& [tag, ref] : page.Refs) {
            SCOPED_TRACE(ref);
            if (HasScheme(ref)) {
                // Only links to web pages, never a resource from outside.
                EXPECT_EQ(tag, "a");
                EXPECT_TRUE(ref.starts_with("https:") || ref.starts_with("mailto:"));
                continue;
            }
            // "filters.html#masks" splits into the file "filters.html" and the anchor "masks".
            // Without a "#" the position is npos, and substr(0, npos) takes the whole reference as
            // the file.
            const std::size_t hash = ref.find('#');
            const std::string file = ref.substr(0, hash);
            // The test for npos is needed: npos + 1 wraps to 0, and the whole reference would be
            // taken for an anchor.
            const std::string anchor = hash == std::string::npos ? "" : ref.substr(hash + 1);
            // A bare "#masks" points into the page itself. The other paths are normalized so that
            // "Deutsch/../help.css" becomes "help.css" in the Help folder and its parent can be
            // compared below.
            const fs::path target = file.empty() ? kHelp / language / name
                                                 : (kHelp / language / file).lexically_normal();
            // A path that climbs out of the Help folder has ".." as its first part when taken
            // relative to it.
            EXPECT_NE(target.lexically_relative(kHelp).begin()->string(), "..");
            // Going on after a file that does not exist would reach pages.at() with an unknown
            // name, which throws and ends the whole test instead of reporting this one link.
            if (!fs::is_regular_file(target)) {
                ADD_FAILURE() << "no file " << target;
                continue;
            }
            // Only pages in the same language folder count as steps from page to page; a link into
            // another language's folder falls to the other branch and fails there.
            if (target.parent_path() == kHelp / language && target.extension() == ".html") {
                const std::string targetName = target.filename().string();
                linked[name].insert(targetName);
                if (!anchor.empty()) {
                    EXPECT_TRUE(pages.at(targetName).Ids.contains(anchor));
                }
            } else {
                EXPECT_EQ(tag, "link"); // the style sheet of all languages
            }
        }
    }
    // A breadth-first walk from the contents, which count as reached even if no page links to
    // them. A page is queued only when it is newly inserted, so pages that link to each other do
    // not keep the walk going.
    std::set<std::string> reached{std::string(kHelpContentsPage)};
    std::deque<std::string> todo{std::string(kHelpContentsPage)};
    while (!todo.empty()) {
        // A page without links gets an empty set from operator[] here, so the loop simply has
        // nothing to add.
        for (const std::string& next : linked[todo.front()])
            if (reached.insert(next).second) todo.push_back(next);
        todo.pop_front();
    }
    return reached;
}

std::set<std::string> Names(const std::map<std::string, TPage>& pages) {
    std::set<std::string> names;
    for (const auto& [name, page] : pages)
        names.insert(name);
    return names;
}

} // namespace

TEST(HelpManual, EveryPageIsPlainHtmlWhoseLinksAllExist) {
    for (const auto& [language, code] : {std::pair{"English", "en"}, std::pair{"Deutsch", "de"}}) {
        SCOPED_TRACE(language);
        const std::map<std::string, TPage> pages = ReadManual(language);
        // The walk in CheckLinks starts at the contents page, so the rest makes sense only if it
        // exists.
        ASSERT_TRUE(pages.contains(std::string(kHelpContentsPage)));
        for (const auto& [name, page] : pages) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(platform::IsValidUtf8(page.Text));
            // These are plain searches for the exact text: another attribute order or other quotes
            // in the tag would fail.
            EXPECT_NE(page.Text.find(std::string("<html lang=\"") + code + "\">"),
                      std::string::npos);
            EXPECT_NE(page.Text.find("<meta charset=\"utf-8\">"), std::string::npos);
            EXPECT_TRUE(std::regex_search(page.Text, std::regex("<title>[^<]+</title>")));
            EXPECT_TRUE(std::regex_search(page.Text, std::regex("<h1>[^<]+</h1>")));
            // The help window takes a style sheet only from a link that names its type.
            EXPECT_NE(
                page.Text.find("<link rel=\"stylesheet\" type=\"text/css\" href=\"../help.css\">"),
                std::string::npos);
            for (const char* banned : {"<script", "javascript:", "<iframe", "<object", "<embed"})
                EXPECT_EQ(page.Text.find(banned), std::string::npos) << banned;
        }
        // Both sides are sets of file names, so the failure message shows which pages the walk did
        // not get to.
        EXPECT_EQ(CheckLinks(language, pages), Names(pages)) << "pages the contents do not reach";
    }
}

TEST(HelpManual, TheGermanManualHasThePagesAndAnchorsOfTheEnglishOne) {
    const std::map<std::string, TPage> english = ReadManual("English");
    const std::map<std::string, TPage> german = ReadManual("Deutsch");
    // Has to stop the test on a difference, because german.at() below throws for a page that the
    // German manual lacks.
    ASSERT_EQ(Names(german), Names(english));
    for (const auto& [name, page] : english) {
        SCOPED_TRACE(name);
        EXPECT_EQ(german.at(name).Ids, page.Ids);
        // The same bytes in both manuals would mean a page that was copied but not translated.
        EXPECT_NE(german.at(name).Text, page.Text);
    }
}

TEST(HelpManual, EveryContextNumberHasItsPageAndAnchorInBothLanguages) {
    const std::map<std::string, std::map<std::string, TPage>> manuals = {
        {"English", ReadManual("English")}, {"Deutsch", ReadManual("Deutsch")}};
    std::set<std::string> pagesWithContext;
    // Walks the numbers from hcMainWindow to hcPairView without a gap, so a number added between
    // them needs a topic and a page as well.
    for (std::uint32_t context = hcMainWindow; context <= hcPairView; ++context) {
        SCOPED_TRACE(context);
        const std::optional<THelpTopic> topic = HelpTopic(kHelpContext, context);
        // Stops here on a number without a topic, before the empty optional is dereferenced.
        ASSERT_TRUE(topic);
        EXPECT_NE(topic->Page, kHelpContentsPage);
        pagesWithContext.insert(topic->Page);
        for (const auto& [language, pages] : manuals) {
            ASSERT_TRUE(pages.contains(topic->Page)) << language;
            // An empty anchor stands for the page as a whole, so there is nothing to look up.
            if (!topic->Anchor.empty()) {
                EXPECT_TRUE(pages.at(topic->Page).Ids.contains(topic->Anchor)) << language;
            }
        }
    }
    std::set<std::string> others = Names(manuals.at("English"));
    others.erase(std::string(kHelpContentsPage));
    // The comparison works both ways: a page that no context number leads to fails, and so does a
    // topic on a page outside the English manual.
    EXPECT_EQ(pagesWithContext, others) << "every page but the contents has a context number";
}
