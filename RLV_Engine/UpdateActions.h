// What the actions of a met rule do: downloads that replace program files at
// once or at the next restart (through "Preprocess.bat"), deletes, registry
// and ini writes, custom library calls and the restart through the launcher.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

class RLV_Action;

// The action's folders from the "AppPath" value; creates the "Temp" folder
// when that value names an existing folder (nothing otherwise).
void PrepareActionFolders(RLV_Action& action);
// The program folder as a full path ending in "\"; false when "AppPath" is
// missing, not a full path or not an existing folder: every file action and
// the restart then give false and write nothing.
bool ProgramFolder(const RLV_Action& action, std::string& folder);
// Runs the action by its type.
bool ExecuteUpdateAction(RLV_Action& action);

// The action types.
bool DownloadFile(RLV_Action& action, const std::string& url, const std::string& target);
bool RemoveTarget(RLV_Action& action, const std::string& file);
bool RestartSelf(RLV_Action& action);
bool RunCustomAction(RLV_Action& action, const std::string& library, const std::string& entryPoint);

// The folder of the downloads: the user's temporary folder + "pelvaro\".
std::string DownloadFolder();

// Larger files are not programs of the suite, nor their data or signatures.
constexpr uint64_t kMaxDownloadBytes = 512ull * 1024 * 1024;

// Fetches the URL ("http://host/path"; port 80, through the configured proxy)
// into the file. Returns the number of bytes written, or -1: a status other
// than 200, a body that ended before its Content-Length, a Content-Length or
// a body beyond the size limit (the transfer stops there), a failed read, a
// time-out or any failure to connect. The caller deletes the file.
int64_t HttpGet(const std::string& url, const std::string& file);

// Bounds of the downloads: time-outs in milliseconds, size in bytes.
struct HttpLimits {
    DWORD connectMs = 30000;
    DWORD receiveMs = 60000;
    // The whole transfer of one file.
    DWORD totalMs = 600000;
    uint64_t maxBytes = kMaxDownloadBytes;
};
HttpLimits& DownloadLimits();

// Puts the verified staged file (in tempDir) in place of the target in one
// step, or adds its MOVE line to "Preprocess.bat" when that fails or the
// target is not there yet; the target's missing folders are made first.
// Either way a pending line of an older file for the same target is removed
// (with its staged file, once the batch file no longer needs it), so that
// the launcher never puts it over this one. False, with the batch file as it
// was and the staged file removed, when neither was possible: for a target
// that is a folder, for names the batch file cannot carry, when the batch
// file is a link, when the batch file cannot be read
// whole (BatchLine::whole), when a deferral would join lines that are not
// the engine's own moves (other commands, another form, a staged file
// elsewhere), and when the batch file cannot be written. False with nothing
// touched when the staging folder is not the program's own (a link).
bool ReplaceFile(RLV_Action& action, const std::string& staged, const std::string& target);
// True when the staging folder (tempDir) is a folder of the program folder's
// own, not a link to one elsewhere.
bool OwnStagingFolder(const RLV_Action& action);

// Resolves a name of the script (relative: inside the folder; absolute: must
// lie inside it) to a full path inside the action's program folder. Refuses
// "..", other absolute paths, UNC and "\\?\" forms, device names, ":" streams
// and characters that are not valid in file names; a name whose existing
// components include a link or other reparse point, or whose existing part
// leads out of the folder once links are followed; every name when there is
// no program folder.
bool ResolveInsideAppDir(const RLV_Action& action, const std::string& name, std::string& fullPath);
