// twinfold: the program with its main window.
//
// With --quit-after-start the program runs the window's start-up steps (creation, first showing
// and the deferred step that puts the language texts on and restores the last folders), writes
// what they found to standard output (the language, the language folder, the language menu and
// the help's contents page) and closes the window as the user would.
//
// Started by the SSH client as its askpass helper (AskPass.h), the program shows only the
// question and prints the answer. It checks an installation:
// no box waits for a click, a settings problem goes to standard error, and the exit status is 1
// when one was told.
#include "app/AskPass.h"
#include "app/Languages.h"
#include "app/Main.h"
#include "app/ProgramInfo.h"
#include "platform/FileSystem.h"

#ifdef TWINFOLD_SSH_OPENER
#include "remote/SshOpener.h"
#endif

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    if (const std::optional<QString> question = AskPassQuestion(argc, argv)) {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("twinfold"));
        return RunAskPass(*question);
    }
    platform::RaiseOpenFileLimit();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("twinfold"));
    // The program's name once: the toolkit adds the display name to window titles that do not end in it.
    QApplication::setApplicationDisplayName(MainWindowCaption());
    const bool quitAfterStart = QApplication::arguments().contains(QStringLiteral("--quit-after-start"));
#ifdef TWINFOLD_SSH_OPENER
    // Folders on other machines, over the SSH client (TWINFOLD_SSH_COMMAND replaces it); where
    // it needs a password or an answer about a new host key, it starts this program to ask.
    remote::TSshOptions ssh;
    ssh.AskPass = QFile::encodeName(QApplication::applicationFilePath()).toStdString();
    if (const std::string problem = remote::InstallSshOpener(ssh); !problem.empty())
        std::fprintf(stderr, "twinfold: %s\n", problem.c_str());
#endif
    TfrmMain frmMain;
    if (quitAfterStart) {
        // Queued: runs after the window's own handler of the deferred step.
        QObject::connect(
            frmMain.Timer3, &QTimer::timeout, &frmMain,
            [&frmMain] {
                if (!frmMain.Ready()) return;
                std::fputs(StartUpReport(frmMain).c_str(), stdout);
                std::fflush(stdout);
                frmMain.close();
            },
            Qt::QueuedConnection);
    }
    frmMain.show();
    const int status = QApplication::exec();
    // A check of an installation that met a settings problem (told on standard error) fails.
    return status == 0 && quitAfterStart && frmMain.SettingsProblemTold() ? 1 : status;
}
