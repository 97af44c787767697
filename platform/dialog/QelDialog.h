// Save panels and alerts shown by a child process (zenity by default), started without a
// shell so no text of ours is ever parsed as a command. QEL_DIALOG_COMMAND names another
// program that takes zenity's arguments (tests answer the panel with a script this way).
// Each call blocks its thread until the person answers; call it off the main thread when the
// main loop must keep running meanwhile.
#pragma once

#include <string>

struct QelSavePanelOptions
{
    std::string title;  // window title, e.g. "Save Movie"
    std::string label;  // name-field label, e.g. "Save Movie To:"
    std::string prompt;  // confirm button, e.g. "Save"
    std::string fileType;  // the only allowed extension, without the dot, e.g. "mov"
    std::string proposedName;  // proposed file name without extension
};

// The chosen absolute path (with the extension added when missing), or "" when cancelled or
// when no dialog program could be started.
std::string QelDialog_runSavePanel(const QelSavePanelOptions &options);

// Shows an error alert with the message; returns when it is dismissed. False when no dialog
// program could be started (the message is then only logged by the caller).
bool QelDialog_showAlert(const std::string &title, const std::string &message);

// The program and arguments a dialog call starts (exposed for tests).
std::string QelDialog_getCommand();
