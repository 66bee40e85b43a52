// Drives a copy or delete run of the window over a result list of many files, the way the
// window does it (worker thread, list updates, progress), and prints the run's nanoseconds. A
// trash run is a delete that moves the files to the trash (of XDG_DATA_HOME for the home's file
// system).
#include "app/FileActionRunner.h"
#include "app/FileList.h"
#include "app/ResultListAccess.h"

#include <QApplication>
#include <QEventLoop>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::string mode = argc == 5 ? argv[1] : "";
    if (mode != "copy" && mode != "delete" && mode != "trash") {
        std::cerr << "usage: bench_fileactions copy LIST FROM TO | delete LIST ROOT OTHER_ROOT\n"
                     "       | trash LIST ROOT OTHER_ROOT\n";
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool copy = mode == "copy";
    const std::string from = std::string(argv[3]) + "/", to = std::string(argv[4]) + "/";

    QWidget window;
    std::vector<std::unique_ptr<TFileList>> owned;
    std::array<TFileList*, kListCount> lists{};
    for (auto& list : lists) {
        owned.push_back(std::make_unique<TFileList>(&window));
        list = owned.back().get();
    }
    const TListNumber listNo = copy ? srcMiss : srcDups;
    std::ifstream in(argv[2]);
    for (std::string rel; std::getline(in, rel);)
        if (!rel.empty()) lists[listNo]->AddFile(from + rel);

    // The roots of a run exist: the scan has read them.
    std::filesystem::create_directories(argv[4]);
    TWindowResultLists access(lists);
    TFileActionRunner runner(access, &window);
    runner.AskToContinue = [](const QString& message) {
        std::cerr << message.toStdString() << "\n";
        return false; // no one to ask: the run stops at the first failure
    };
    QEventLoop loop;
    QObject::connect(&runner, &TFileActionRunner::Finished, &loop, &QEventLoop::quit);
    const auto t0 = std::chrono::steady_clock::now();
    TFileActionJob job = FileActionJob(listNo, copy ? TFileAction::Copy : TFileAction::Delete, from, to, false);
    job.UseTrash = mode == "trash";
    runner.Start(job, false);
    if (runner.Running()) loop.exec();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
    if (lists[listNo]->Count() != 0) {
        std::cerr << lists[listNo]->Count() << " entries were not processed\n";
        return 1;
    }
    std::cout << ns.count() << "\n";
    return 0;
}
