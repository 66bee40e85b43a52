#include "app/LaterSteps.h"

void StorePresetSelection(TfrmMain&) {}

void LoadWindowPlacement(QWidget&, std::string_view, bool) {}
void SaveWindowPlacement(QWidget&, std::string_view, bool) {}
void LoadListLayout(TFileList&, std::string_view) {}
void SaveListLayout(TFileList&, std::string_view) {}

