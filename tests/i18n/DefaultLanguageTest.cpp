#include "i18n/DefaultLanguage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {

TEST(DefaultLanguage, LocaleToLanguageName) {
    struct Case {
        const char* Locale;
        std::uint8_t Primary;
        const char* Name;
    } cases[] = {
        {"zh_CN.GB18030", 0x04, "Chinese"}, {"zh_TW", 0x04, "Chinese"},
        {"cs_CZ.UTF-8", 0x05, "Czech"},     {"da_DK", 0x06, "Dansk"},
        {"de_DE.UTF-8", 0x07, "Deutsch"},   {"de_AT@euro", 0x07, "Deutsch"},
        {"DE_ch", 0x07, "Deutsch"},         {"de", 0x07, "Deutsch"},
        {"es_MX.UTF-8", 0x0A, "Español"},   {"fr_CA.ISO-8859-1", 0x0C, "Français"},
        {"fr-BE", 0x0C, "Français"},        {"it_IT", 0x10, "Italiano"},
        {"ja_JP.eucJP", 0x11, "Japanese"},  {"ko_KR.UTF-8", 0x12, "Korean"},
        {"nl_NL", 0x13, "Dutch"},           {"pt_BR.UTF-8", 0x16, "Português"},
        {"pt_PT", 0x16, "Português"},       {"tr_TR.UTF-8", 0x1F, "Türkçe"},
        {"en_GB.UTF-8", 0x09, "English"},
        // Not in the table: English.
        {"sv_SE.UTF-8", 0, "English"},      {"ca_ES", 0, "English"}, // Catalan is not Spanish
        {"nds_DE", 0, "English"},           {"C", 0, "English"},
        {"C.UTF-8", 0, "English"},          {"POSIX", 0, "English"},
        {"", 0, "English"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Locale);
        EXPECT_EQ(PrimaryLanguageOfLocale(c.Locale), c.Primary);
        EXPECT_EQ(LanguageNameOfPrimary(PrimaryLanguageOfLocale(c.Locale)), c.Name);
    }
    EXPECT_EQ(LanguageNameOfPrimary(0x19), "English"); // Russian
    EXPECT_EQ(LanguageNameOfPrimary(0xFF), "English");
}

// Sets an environment variable for the scope of a test and puts the old value back. (Windows
// keeps no empty variables: there "" removes it, which the rules treat the same.)
class TEnv {
  public:
    TEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        Set(name, value);
    }
    ~TEnv() { Set(name_, old_ ? old_->c_str() : nullptr); }

  private:
    static void Set(const char* name, const char* value) {
#ifdef _WIN32
        ::_putenv_s(name, value ? value : "");
#else
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
#endif
    }

    const char* name_;
    std::optional<std::string> old_;
};

TEST(DefaultLanguage, MessagesLocaleFollowsThePrecedenceOfTheCLibrary) {
    {
        TEnv all("LC_ALL", "fr_FR.UTF-8"), messages("LC_MESSAGES", "de_DE"), lang("LANG", "es_ES");
        EXPECT_EQ(MessagesLocaleFromEnvironment(), "fr_FR.UTF-8");
    }
    {
        TEnv all("LC_ALL", ""), messages("LC_MESSAGES", "de_DE"), lang("LANG", "es_ES");
        EXPECT_EQ(MessagesLocaleFromEnvironment(), "de_DE");
    }
    {
        TEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", "es_ES");
        EXPECT_EQ(MessagesLocaleFromEnvironment(), "es_ES");
    }
    {
        TEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", nullptr);
        EXPECT_EQ(MessagesLocaleFromEnvironment(), "");
    }
}

} // namespace
