#include "app/ModalBox.h"

#include <QMessageBox>

namespace {

std::function<int(QMessageBox&)>& Runner() {
    static std::function<int(QMessageBox&)> runner;
    return runner;
}

} // namespace

int ExecModalBox(QMessageBox& box) {
    if (const auto& runner = Runner()) return runner(box);
    return box.exec();
}

void SetModalBoxRunner(std::function<int(QMessageBox&)> runner) { Runner() = std::move(runner); }
