// The launcher: runs the deferred file-replacement batch file of the update
// engine, then starts the updater (or the host program) with the arguments it
// was given.
#pragma once
#include <windows.h>

#include "RunProcess.h"

#include <string>
#include <utility>
#include <vector>

struct LaunchSettings {
    std::string appId = "QMPelvaror";
    int launchAction = 0;          // 0 start, 1 stop, 2 refresh
    std::string launchParam;
    std::string preBatchPath;
};

// The switches of the split command line (argv[0] is the program's own name).
LaunchSettings ParseLauncherArguments(int argc, char** argv);

// The program of an application id, or "" for an id without one.
std::string FindApplicationExe(const std::string& appId);

// The launcher's waits, in milliseconds.
struct LauncherTimings {
    DWORD waitBeforeBatchMs = 1000;   // before the batch file, for the updater
    DWORD retryIntervalMs = 1000;     // between runs of a batch file whose moves are not all done
    DWORD retryLimitMs = 30000;       // after which the batch file is kept for the next restart
    DWORD batchLimitMs = kRunProcessWaitLimitMs;   // one run of the interpreter; then it is ended
};
LauncherTimings& Timings();

// Runs the batch file (again while a move it names is not done, as the
// timings allow) and deletes it once no move line has work left. A move line
// whose staged file has gone is finished (moved, or never to be: it is
// dropped); one whose staged file is still there waits (its target is held);
// of two lines for one target that can both succeed only the later runs (a
// later line that can never succeed overtakes nothing); a move onto a
// folder, or into a folder that is not there, is dropped. A batch file kept
// for the next restart holds only the lines still to do. True when it was
// deleted; an interpreter that outlasts its bound is ended and the batch file
// kept. A batch file that cannot be read whole (a line read in one way only,
// see BatchLine::whole), that could not be rewritten, or that is (or lies in
// a folder that is) a link is kept as it is and not run.
bool RunPreprocessBatch(const std::string& batchPath, bool waitFirst);

// The whole run; the exit code is always 0.
int RunLauncher(int argc, char** argv);
