// Message boxes that wait for the user: shown modally by default; tests put a runner of their own
// in place, which looks at the box and answers it without waiting.
#pragma once

#include <functional>

class QMessageBox;

// Shows the box modally and returns the button the user chose (QMessageBox::exec).
int ExecModalBox(QMessageBox& box);

// Replaces how ExecModalBox shows a box; an empty runner restores the modal one.
void SetModalBoxRunner(std::function<int(QMessageBox&)> runner);
