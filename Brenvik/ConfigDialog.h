// The plug-in's modeless settings dialog (dialog 101) and the two
// SpamAssassin scores it edits in "local.cf".
#pragma once
#include <windows.h>

#include <string>

namespace brenvik {

constexpr const char kSpamScoreRule[] = "score QUILLMAR_FLW_SPAM_HIGH";
constexpr const char kIwfScoreRule[] = "score QUILLMAR_FLW_IWF";

INT_PTR CALLBACK ConfigDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Enables the option controls exactly when box 1002 is checked.
void UpdateControlStates(HWND dialog);

// A typed score as it is written: up to its first CR or LF.
std::string ScoreText(const std::string& typed);

// A CR, an LF or a CR LF ends a line of the rules file.
// The value of the first line of the rules file that is the rule's (the rule
// text, case ignored, then a blank, a tab or the line's end), trimmed and
// cut to 255 characters; the default without one.
std::string ReadScore(const char* rule, std::string& value, const char* defaultValue, const std::string& rulesFile);
// Rewrites the rules file with the rule's lines set to the value (the line
// appended when none is the rule's); every line comes back trimmed. The file
// is replaced only when everything was written; false otherwise.
bool WriteScore(const char* rule, const char* value, const std::string& rulesFile);

// FlarewatchConfig: creates the dialog when none exists, then shows it. The
// dialog runs on a thread of its own, which keeps this library loaded until
// the dialog has ended.
void ShowConfigDialog(HWND parent);
// Ends an open dialog as Cancel does and waits, with a bound, until its
// thread has ended; true when no dialog remains.
bool EndConfigDialog();
// Frees the dialog's state (the library's unload, when no dialog is left).
void FreeDialogState();
void MakeDialogState();
// The dialog's window, or null.
HWND ConfigDialogWindow();

}  // namespace brenvik
