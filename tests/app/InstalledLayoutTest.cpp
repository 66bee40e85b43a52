// The program as a Linux application: `cmake --install` of this build into a temporary prefix,
// and the installed twinfold started once, on the offscreen platform, from another folder.
#include "settings/RegistryUtils.h"
#include "support/TempTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

namespace {

constexpr int kWait = 120000; // ms; a ceiling for the child processes, not a timing

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Resolves links and "..", so that two spellings of one place compare equal. A path that does not
// exist gives an empty string.
std::string Canonical(const std::string& path) { return QFileInfo(Q(path)).canonicalFilePath().toStdString(); }

// "key: value" lines.
std::map<std::string, std::string> ReportLines(const QByteArray& out) {
    std::map<std::string, std::string> lines;
    std::istringstream in(out.toStdString());
    // Splits at the first ": ", so a value may contain another one: "help: /x/a: b" gives "help"
    // and "/x/a: b". Lines without the separator are skipped, and a repeated key keeps its last
    // value.
    for (std::string line; std::getline(in, line);)
        if (const std::size_t colon = line.find(": "); colon != std::string::npos)
            lines[line.substr(0, colon)] = line.substr(colon + 2);
    return lines;
}

std::set<std::string> SplitNames(const std::string& list) {
    std::set<std::string> names;
    std::istringstream in(list);
    // "Deutsch, English" gives the two names without the blank after the comma. Each piece needs a
    // character other than a blank, since substr throws when none is found. The set makes the
    // order of the list irrelevant.
    for (std::string name; std::getline(in, name, ',');) names.insert(name.substr(name.find_first_not_of(' ')));
    return names;
}

TEST(InstalledLayout, TheInstalledProgramFindsItsLanguagesAndHelp) {
    // Separate folders for the installation, the user's settings and the working directory, so
    // that a resource path relative to the working directory would find nothing.
    TempTree prefix, home, elsewhere;
    QProcess install;
    install.start(QStringLiteral(TWINFOLD_CMAKE),
                  {QStringLiteral("--install"), QStringLiteral(TWINFOLD_BUILD_DIR), QStringLiteral("--prefix"),
                   Q(prefix.Root())});
    ASSERT_TRUE(install.waitForFinished(kWait));
    // The rest of the test needs the installed files, so a failed install ends it here, with the
    // error output as the reason.
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    // EXPECT inside the loops lets a single run name all the missing files.
    for (const char* program : {"bin/twinfold", "bin/twinfold-cli"})
        EXPECT_TRUE(QFileInfo(Q(prefix.Path(program))).isExecutable()) << program;
    for (const char* file :
         {"share/twinfold/Languages/English.txt", "share/twinfold/Languages/Deutsch.txt",
          "share/twinfold/Languages/Français.txt", "share/twinfold/Languages/Español.txt",
          "share/twinfold/Help/help.css", "share/twinfold/Help/English/index.html",
          "share/twinfold/Help/Deutsch/index.html", "share/icons/hicolor/scalable/apps/twinfold.svg"})
        EXPECT_TRUE(QFileInfo(Q(prefix.Path(file))).isFile()) << file;
    QFile desktop(Q(prefix.Path("share/applications/twinfold.desktop")));
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
    const QByteArray entry = desktop.readAll();
    // The line breaks on both sides force a match of the whole line: "TryExec=twinfold" or
    // "Exec=twinfold-cli" would not pass.
    EXPECT_TRUE(entry.contains("\nExec=twinfold\n"));
    EXPECT_TRUE(entry.contains("\nIcon=twinfold\n"));

    // A first run on a German desktop.
    QProcess run;
    // The child inherits the environment of this process, and the entries below only override what
    // the test has to control.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The file does not exist yet, which makes this a first run, and it keeps the user's own
    // settings out of the test.
    env.insert(QStringLiteral("TWINFOLD_SETTINGS_FILE"), Q(home.Path("registry.reg")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), Q(home.Path("config")));
    // LC_ALL takes precedence over LANG and the other LC_ variables, so the locale of the machine
    // does not matter.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    env.insert(QStringLiteral("TWINFOLD_VERSION_URL"), QStringLiteral("http://127.0.0.1:9/files/TFPver.txt"));
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(Q(elsewhere.Root()));
    // The option lets the program end by itself; without it the wait below would run into its
    // ceiling.
    run.start(Q(prefix.Path("bin/twinfold")), {QStringLiteral("--quit-after-start")});
    ASSERT_TRUE(run.waitForFinished(kWait));
    const QByteArray errors = run.readAllStandardError();
    // The exit code means something only after a normal exit, so a crash has to be ruled out
    // first.
    ASSERT_EQ(run.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(run.exitCode(), 0) << errors.toStdString();

    std::map<std::string, std::string> report = ReportLines(run.readAllStandardOutput());
    // A key absent from the report reads as an empty string here, so it shows up as an ordinary
    // mismatch.
    EXPECT_EQ(report["language"], "Deutsch");
    EXPECT_EQ(Canonical(report["language folder"]), Canonical(prefix.Path("share/twinfold/Languages")));
    EXPECT_EQ(SplitNames(report["languages"]), (std::set<std::string>{"Deutsch", "English", "Español", "Français"}));
    EXPECT_EQ(Canonical(report["help"]), Canonical(prefix.Path("share/twinfold/Help/Deutsch/index.html")));
    // Two missing paths would both become empty and compare equal above, so the existence of the
    // file is checked on its own.
    EXPECT_TRUE(QFileInfo(Q(report["help"])).isFile());

    // Reads what the finished process left on disk. The fallback "(none)" is no language name, so
    // a value that was never stored cannot pass.
    TSettingsStore store(home.Path("registry.reg"));
    EXPECT_EQ(RegReadStr(store, "\\Language", "(none)"), "Deutsch");
}

} // namespace
