// Language texts as the widgets show them: QString, with the texts' CR LF line breaks as "\n".
#pragma once

#include <QString>

#include <string>

QString DisplayText(const std::string& text);
// Language text `n` for display.
QString DisplayText(int n);
