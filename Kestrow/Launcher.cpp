#include "Launcher.h"

#include <fstream>
#include <sstream>

#include "FileUtil.h"
#include "Registry.h"
#include "RunProcess.h"
#include "StringUtil.h"

namespace {

const char* const kApplications[] = {"QMPelvaror", "Quillmar", "Conduvo", "Faxandra"};

std::string WithoutQuotes(std::string text)
{
    return RemoveChar(text, '"');
}

bool AllMoved(const std::string& batchPath)
{
    std::ifstream in(batchPath, std::ios::binary);
    if (!in)
        return true;
    std::stringstream text;
    text << in.rdbuf();
    for (const auto& move : StagedMoves(text.str())) {
        // A move into a folder of the target's name puts the file inside it:
        // that is no replacement.
        if (PathExists(move.first) || !PathExists(move.second) || DirectoryExists(move.second))
            return false;
    }
    return true;
}

bool RunBatchOnce(const std::string& batchPath)
{
    std::string command;
    return BuildBatchCommand(batchPath, command) &&
           RunProcess(command, std::string(), true, true, Timings().batchLimitMs);
}

} // namespace

LauncherTimings& Timings()
{
    static LauncherTimings timings;
    return timings;
}

LaunchSettings ParseLauncherArguments(int argc, char** argv)
{
    LaunchSettings s;
    for (int i = 1; i < argc; ++i) {
        if (!argv[i])
            continue;
        const std::string arg = argv[i];
        if (StartsWithNoCase(arg, "/app=")) {
            const std::string id = WithoutQuotes(arg.substr(5));
            for (const char* known : kApplications) {
                if (EqualsNoCase(id, known))
                    s.appId = id;
            }
        } else if (StartsWithNoCase(arg, "/action=")) {
            const std::string action = WithoutQuotes(arg.substr(8));
            if (EqualsNoCase(action, "start"))
                s.launchAction = 0;
            else if (EqualsNoCase(action, "stop"))
                s.launchAction = 1;
            else if (EqualsNoCase(action, "refresh"))
                s.launchAction = 2;
        } else if (StartsWithNoCase(arg, "/param=")) {
            s.launchParam = arg.substr(7);
        } else if (StartsWithNoCase(arg, "/pre=")) {
            s.preBatchPath = arg.substr(5);
        }
    }
    return s;
}

std::string FindApplicationExe(const std::string& appId)
{
    const char* key = nullptr;
    const char* program = nullptr;
    if (EqualsNoCase(appId, "QMPelvaror")) {
        key = kAntiVirusKey;
        program = "pelvaro.exe";
    } else if (EqualsNoCase(appId, "Quillmar")) {
        key = "SOFTWARE\\Orvane Technologies\\Quillmar";
        program = "quillmar.exe";
    } else {
        return std::string();
    }
    std::string path = RegGetStdString(nullptr, "AppPath", "", key);
    if (!path.empty())
        AppendCharIfMissing(path, '\\');
    return path + program;
}

std::vector<std::pair<std::string, std::string>> StagedMoves(const std::string& batchText)
{
    std::vector<std::pair<std::string, std::string>> moves;
    std::istringstream in(batchText);
    std::string line;
    while (std::getline(in, line)) {
        TrimString(line);
        if (!StartsWithNoCase(line, "MOVE /Y \""))
            continue;
        const std::size_t a = 9;
        const std::size_t aEnd = line.find('"', a);
        if (aEnd == std::string::npos)
            continue;
        const std::size_t b = line.find('"', aEnd + 1);
        const std::size_t bEnd = b == std::string::npos ? b : line.find('"', b + 1);
        if (bEnd == std::string::npos)
            continue;
        moves.emplace_back(line.substr(a, aEnd - a), line.substr(b + 1, bEnd - b - 1));
    }
    return moves;
}

bool RunPreprocessBatch(const std::string& batchPath, bool waitFirst)
{
    const LauncherTimings& t = Timings();
    if (waitFirst)
        ::Sleep(t.waitBeforeBatchMs);
    const DWORD started = ::GetTickCount();
    for (;;) {
        if (!RunBatchOnce(batchPath))
            return false;
        if (AllMoved(batchPath))
            return ::DeleteFileA(batchPath.c_str()) != 0;
        if (::GetTickCount() - started + t.retryIntervalMs > t.retryLimitMs)
            return false;   // kept for the next restart
        ::Sleep(t.retryIntervalMs);
    }
}

int RunLauncher(int argc, char** argv)
{
    try {
        const LaunchSettings s = ParseLauncherArguments(argc, argv);
        const std::string program = FindApplicationExe(s.appId);
        if (!s.preBatchPath.empty() && PathExists(s.preBatchPath))
            RunPreprocessBatch(s.preBatchPath, EqualsNoCase(s.appId, "QMPelvaror"));
        std::string quoted;
        if (s.launchAction == 0 && QuoteProgramPath(program, quoted))
            RunProcess(quoted, s.launchParam, false, false);
    } catch (...) {
        // Nothing is reported; the exit code stays 0.
    }
    return 0;
}
