// The main window's place across restarts on a real X server (Xvfb), with a window manager that
// frames the window (openbox) and without one: started and closed three times, the stored
// position and size stay exactly what they were.
//
// The test program is also the program under test: started with --window it opens the main
// window on the X server of $DISPLAY, waits until the window is on the screen (framed, when a
// window manager is asked for) and closes it as the user does, which stores its placement.
#include "WindowFixture.h"

#include "app/Main.h"
#include "i18n/DataFolders.h"
#include "settings/RegistryUtils.h"
#include "settings/SettingsStore.h"
#include "support/Process.h"
#include "support/TempTree.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kWaitMs = 30000; // a ceiling for a server or a window that never comes, not a timing

// --- The window's side -----------------------------------------------------------------------

// Opens the main window, closes it once it is on the screen; exit status 3 when it never got there.
int RunWindow(int argc, char** argv, const std::string& settings, const std::string& data, bool framed) {
    QApplication app(argc, argv);
    SetSettingsFile(settings);
    SetDataFolderRoot(data);
    TfrmMain window;
    int status = 3;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        QWindow* native = window.windowHandle();
        if (!window.Ready() || native == nullptr || !native->isExposed()) return;
        // A window manager has put its frame around the window and given it the focus, the last
        // step of mapping a new window.
        if (framed && (native->frameMargins().top() <= 0 || !window.isActiveWindow())) return;
        status = 0;
        window.close();
    });
    poll.start(5);
    QTimer::singleShot(kWaitMs, &app, &QApplication::quit);
    window.show();
    QApplication::exec();
    return status;
}

// --- The test's side -------------------------------------------------------------------------

// A process started for the test and ended (and reaped) with it.
class TChild {
public:
    TChild() = default;
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    ~TChild() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // Starts `args` with the environment as it is now; `fd`, when given, becomes descriptor 3.
    bool Start(std::vector<std::string> args, int fd = -1) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (fd >= 0) posix_spawn_file_actions_adddup2(&actions, fd, 3);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) pid_ = 0;
        return failed == 0;
    }

private:
    pid_t pid_ = 0;
};

// Reads a line from `fd`, waiting at most `waitMs` for each character; empty when nothing came.
std::string ReadLine(int fd, int waitMs) {
    std::string line;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return {};
        char c = 0;
        if (::read(fd, &c, 1) != 1) return {};
        if (c == '\n') return line;
        line += c;
    }
}

struct TStored {
    int Left, Top, Width, Height, State;
    bool operator==(const TStored&) const = default;
};

void PrintTo(const TStored& s, std::ostream* out) {
    *out << s.Left << "," << s.Top << " " << s.Width << "x" << s.Height << " state " << s.State;
}

struct WindowManagerPlacement : testing::TestWithParam<bool> {
    TempTree scratch;

    TStored Stored() {
        TSettingsStore store(scratch.Path("registry.reg"));
        return {RegReadInt(store, "MainWindow\\WinLeft", -1), RegReadInt(store, "MainWindow\\WinTop", -1),
                RegReadInt(store, "MainWindow\\WinWidth", -1), RegReadInt(store, "MainWindow\\WinHeight", -1),
                RegReadInt(store, "MainWindow\\WinState", -1)};
    }
};

// Three starts and closes: the placement the first one stored comes back and is stored again
// unchanged; a placement stored by hand is where the window's frame comes up.
TEST_P(WindowManagerPlacement, ThreeStartsLeaveThePlacementWhereItWas) {
    const bool withManager = GetParam();
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed";
    if (withManager && openbox.isEmpty()) GTEST_SKIP() << "openbox is not installed";

    // The server tells its display number on descriptor 3 once it takes connections.
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    TChild server;
    ASSERT_TRUE(server.Start({xvfb.toStdString(), "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
                              "tcp", "-noreset"},
                             ready[1]));
    ::close(ready[1]);
    const std::string display = ReadLine(ready[0], kWaitMs);
    ::close(ready[0]);
    if (display.empty()) GTEST_SKIP() << "Xvfb did not start";
    TScopedEnv onDisplay("DISPLAY", (":" + display).c_str());
    TScopedEnv xcb("QT_QPA_PLATFORM", "xcb");
    TScopedEnv home("HOME", scratch.Root().c_str());
    TScopedEnv config("XDG_CONFIG_HOME", scratch.Path("config").c_str());

    TChild manager;
    if (withManager) {
        // openbox runs its start-up command once it manages the screen: a line into a FIFO.
        const std::string fifo = scratch.Path("manager-ready");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int started = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(started, 0);
        ASSERT_TRUE(manager.Start({openbox.toStdString(), "--sm-disable", "--startup",
                                   "sh -c 'echo up > " + fifo + "'"}));
        const std::string up = ReadLine(started, kWaitMs);
        ::close(started);
        ASSERT_EQ(up, "up") << "openbox did not start";
    }

    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    scratch.Dir("data");
    auto start = [&] {
        std::vector<std::string> args = {self, "--window", scratch.Path("registry.reg"), scratch.Path("data")};
        if (withManager) args.push_back("--framed");
        return RunProgram(self, std::vector<std::string>(args.begin() + 1, args.end()), scratch, kWaitMs).Status;
    };
    for (const bool byHand : {false, true}) {
        SCOPED_TRACE(byHand ? "a placement stored by hand" : "the first start, centred");
        if (byHand) {
            TSettingsStore store(scratch.Path("registry.reg"));
            RegWriteInt(store, "MainWindow\\WinLeft", 130);
            RegWriteInt(store, "MainWindow\\WinTop", 140);
            RegWriteInt(store, "MainWindow\\WinWidth", 900);
            RegWriteInt(store, "MainWindow\\WinHeight", 600);
            RegWriteInt(store, "MainWindow\\WinState", 0);
        }
        std::optional<TStored> first;
        if (byHand) first = TStored{130, 140, 900, 600, 0};
        for (int run = 0; run < 3; ++run) {
            ASSERT_EQ(start(), 0) << "start " << run << ": the window did not come up";
            const TStored stored = Stored();
            if (!first) first = stored;
            EXPECT_EQ(stored, *first) << "after start " << run;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(XServer, WindowManagerPlacement, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                             return p.param ? std::string("WithOpenbox") : std::string("WithoutWindowManager");
                         });

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--window") == 0)
        return RunWindow(argc, argv, argv[2], argv[3], argc >= 5 && std::strcmp(argv[4], "--framed") == 0);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
