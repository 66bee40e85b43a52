// A result list as assistive technology reads it: a table of the list's rows and shown columns,
// each cell named by the text the list shows in it, with the selection and the focused row.
#pragma once

class TFileList;

// Lets the toolkit's accessibility find the table interface of every TFileList (once per program).
void InstallFileListAccessible();

// Tells assistive technology that the focus moved to the list's current row (nothing when none
// listens or the list has no focus).
void TellFileListFocus(TFileList& list);
// Tells assistive technology that the list's selection changed.
void TellFileListSelection(TFileList& list);
