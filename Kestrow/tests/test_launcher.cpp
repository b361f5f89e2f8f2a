// The launcher: its switches, the program table, the batch file's runs and
// the start of the program, in-process and as the real Kestrow.exe.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DoubleProcess.h"
#include "FileUtil.h"
#include "Launcher.h"
#include "Raii.h"
#include "Registry.h"
#include "RunProcess.h"
#include "TestLinks.h"

namespace {

const char kQuillmarKey[] = "SOFTWARE\\Orvane Technologies\\Quillmar";

bool WriteText(const std::string& path, const std::string& text)
{
    raii::FileHandle f(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD w = 0;
    return f && ::WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &w, nullptr);
}

std::string ReadText(const std::string& path)
{
    raii::FileHandle f(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
    std::string s;
    char b[4096];
    DWORD got = 0;
    while (f && ::ReadFile(f.get(), b, sizeof b, &got, nullptr) && got)
        s.append(b, got);
    return s;
}

using testsupport::FileExists;

// Waits at most timeoutMs for the file to hold a whole line.
std::string WaitForLine(const std::string& path, DWORD timeoutMs = 20000)
{
    const DWORD start = ::GetTickCount();
    for (;;) {
        std::string text = ReadText(path);
        if (text.find('\n') != std::string::npos || ::GetTickCount() - start > timeoutMs)
            return text;
        ::Sleep(50);
    }
}

// Program folders with the recorder standing in for both programs.
struct Programs {
    std::string scratch, updater, host;
    Programs(const std::string& name)
    {
        scratch = doubles::ScratchFolder(name);
        updater = scratch + "\\Program Files (x86)\\Orvane & Co\\";
        host = scratch + "\\Quillmar Mail\\";
        CreateDirectoryTree(updater + "Temp");
        CreateDirectoryTree(host);
        const std::string recorder = doubles::BinFolder() + "\\ProgramRecorder.exe";
        ::CopyFileA(recorder.c_str(), (updater + "pelvaro.exe").c_str(), FALSE);
        ::CopyFileA(recorder.c_str(), (host + "quillmar.exe").c_str(), FALSE);
        RegSetString(nullptr, "AppPath", updater.c_str(), kAntiVirusKey);
        RegSetString(nullptr, "AppPath", host.c_str(), kQuillmarKey);
    }
    ~Programs()
    {
        RegRemoveValue(nullptr, "AppPath", kAntiVirusKey);
        RegRemoveValue(nullptr, "AppPath", kQuillmarKey);
    }
    std::string UpdaterRecord() const { return updater + "pelvaro.exe.cmdline"; }
    std::string HostRecord() const { return host + "quillmar.exe.cmdline"; }
};

// Runs Kestrow.exe with the raw argument text; its exit code.
DWORD RunKestrow(const std::string& arguments)
{
    const std::string line = "\"" + doubles::BinFolder() + "\\Kestrow.exe\" " + arguments;
    std::string copy = line;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    const DWORD started = ::GetTickCount();
    if (!::CreateProcessA(nullptr, &copy[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        const DWORD error = ::GetLastError();
        ADD_FAILURE() << "Kestrow.exe could not be started: error " << error << " after "
                      << ::GetTickCount() - started << " ms";
        return 0xFFFFFFFF;
    }
    raii::Handle process(pi.hProcess), thread(pi.hThread);
    if (::WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0)
        return 0xFFFFFFFE;
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    return code;
}

LaunchSettings Parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "Kestrow.exe");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    return ParseLauncherArguments(static_cast<int>(argv.size()), argv.data());
}

} // namespace

TEST(LauncherArguments, SwitchTable)
{
    struct Case {
        std::vector<std::string> args;
        const char* appId;
        int action;
        const char* param;
        const char* pre;
    } cases[] = {
        {{}, "QMPelvaror", 0, "", ""},
        {{"/app=qmpelvaror", "/action=start", "/param=/q /n", "/pre=C:\\a b\\Preprocess.bat"}, "qmpelvaror", 0,
         "/q /n", "C:\\a b\\Preprocess.bat"},
        {{"/app=\"Faxandra\""}, "Faxandra", 0, "", ""},
        {{"/app=other"}, "QMPelvaror", 0, "", ""},
        {{"/APP=quillmar", "/ACTION=STOP"}, "quillmar", 1, "", ""},
        {{"/action=refresh"}, "QMPelvaror", 2, "", ""},
        {{"/action=stop", "/action=pause"}, "QMPelvaror", 1, "", ""},
        {{"/app=Conduvo", "/app=Quillmar", "/param=a", "/param=\"b\""}, "Quillmar", 0, "\"b\"", ""},
        {{"app=Quillmar", "-pre=x", "/prefix=y"}, "QMPelvaror", 0, "", ""},
        {{"/pre="}, "QMPelvaror", 0, "", ""},
    };
    for (const Case& c : cases) {
        const LaunchSettings s = Parse(c.args);
        const std::string where = c.args.empty() ? std::string("(none)") : c.args[0];
        EXPECT_EQ(s.appId, c.appId) << where;
        EXPECT_EQ(s.launchAction, c.action) << where;
        EXPECT_EQ(s.launchParam, c.param) << where;
        EXPECT_EQ(s.preBatchPath, c.pre) << where;
    }
}

TEST(LauncherArguments, ProgramTable)
{
    RegSetString(nullptr, "AppPath", "C:\\Orvane\\", kAntiVirusKey);
    RegSetString(nullptr, "AppPath", "D:\\Quillmar", kQuillmarKey);
    EXPECT_EQ(FindApplicationExe("qmPELVAROR"), "C:\\Orvane\\pelvaro.exe");
    EXPECT_EQ(FindApplicationExe("Quillmar"), "D:\\Quillmar\\quillmar.exe");
    EXPECT_EQ(FindApplicationExe("Conduvo"), "");
    EXPECT_EQ(FindApplicationExe("Faxandra"), "");
    RegRemoveValue(nullptr, "AppPath", kAntiVirusKey);
    RegRemoveValue(nullptr, "AppPath", kQuillmarKey);
    EXPECT_EQ(FindApplicationExe("QMPelvaror"), "pelvaro.exe");
}

TEST(LauncherArguments, MoveLinesOfTheBatchFile)
{
    // The batch file is OEM text (code page 437 or 850: "\x82" is e acute).
    const auto lines = ParseBatchLines("MOVE /Y \"C:\\a (x86)\\Temp\\av1.tmp\" \"C:\\a (x86)\\x & y.dll\"\r\n"
                                       "echo other\r\n\r\nMOVE /Y \"b\" \"Caf\x82.dll\"\nMOVE /Y \"broken\r\n");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].isMove);
    EXPECT_EQ(lines[0].staged, L"C:\\a (x86)\\Temp\\av1.tmp");
    EXPECT_EQ(lines[0].target, L"C:\\a (x86)\\x & y.dll");
    EXPECT_FALSE(lines[1].isMove);
    EXPECT_EQ(lines[1].text, "echo other");
    EXPECT_EQ(lines[2].target, L"Caf\u00e9.dll");
    EXPECT_FALSE(lines[3].isMove);
    EXPECT_EQ(lines[3].text, "MOVE /Y \"broken");

    // Which lines are moves in the engine's own form, and which can be read
    // in one way only.
    struct Case {
        std::string text;
        bool isMove, plain, whole;
    } cases[] = {
        {"MOVE /Y \"C:\\T\\a.tmp\" \"C:\\b.dll\"", true, true, true},
        {"MOVE /Y \"C:\\T\\a.tmp\" \"C:\\b.dll\"\r\r", true, false, true},
        {"move /y \"C:\\T\\a.tmp\" \"C:\\b.dll\"", true, false, true},
        {"  MOVE /Y \"C:\\T\\a.tmp\" \"C:\\b.dll\"", true, false, true},
        {"MOVE /Y \"C:\\T\\a.tmp\" \"C:\\b.dll\" & del x", true, false, true},
        {"MOVE /Y \"C:\\T\\a.tmp\"  \"C:\\b.dll\"", true, false, true},
        {"MOVE /Y \"C:\\T\\a.tmp\"\"C:\\b.dll\"", true, false, true},
        {"MOVE /Y \"\" \"C:\\b.dll\"", true, false, true},
        {"MOVE /Y \"C:\\T\\a.tmp\" \"C:\\b.dll\"\rMOVE /Y \"C:\\T\\c.tmp\" \"C:\\d.dll\"", true, false, false},
        {"echo a\rdel x", false, false, false},
        {"MOVE /Y \"C:\\T\\a.tmp" + std::string(1, '\0') + "\" \"C:\\b.dll\"", true, true, false},
        {"echo a" + std::string(1, '\0'), false, false, false},
        {"echo a", false, false, true},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseBatchLines(c.text + "\r\n");
        ASSERT_EQ(parsed.size(), 1u) << c.text;
        EXPECT_EQ(parsed[0].isMove, c.isMove) << c.text;
        EXPECT_EQ(parsed[0].plain, c.plain) << c.text;
        EXPECT_EQ(parsed[0].whole, c.whole) << c.text;
    }
    // Lines ended by a carriage return alone are one line here.
    const auto crOnly = ParseBatchLines("MOVE /Y \"a\" \"b\"\rMOVE /Y \"c\" \"d\"\r");
    ASSERT_EQ(crOnly.size(), 1u);
    EXPECT_FALSE(AllLinesWhole(crOnly));
    EXPECT_TRUE(AllLinesWhole(ParseBatchLines("MOVE /Y \"a\" \"b\"\nMOVE /Y \"c\" \"d\"\n")));
}

TEST(LauncherRun, TheRestartLineStartsTheUpdaterAfterTheBatchFile)
{
    Programs p("restartline");
    const std::string staged = p.updater + "Temp\\av1.tmp";
    const std::string target = p.updater + "New & (x86) ^file.dll";
    ASSERT_TRUE(WriteText(staged, "new"));
    const std::string pre = p.updater + "Temp\\Preprocess.bat";
    ASSERT_TRUE(WriteText(pre, "MOVE /Y \"" + staged + "\" \"" + target + "\"\r\n"));
    EXPECT_EQ(RunKestrow("/app=qmpelvaror /action=start /param=\"/q /n\" /pre=\"" + pre + "\""), 0u);
    EXPECT_EQ(WaitForLine(p.UpdaterRecord()), "\"" + p.updater + "pelvaro.exe\" /q /n\r\n");
    EXPECT_FALSE(FileExists(pre));
    EXPECT_FALSE(FileExists(staged));
    EXPECT_EQ(ReadText(target), "new");
}

TEST(LauncherRun, ProgramsStartedOrNot)
{
    Programs p("programs");
    // No arguments: the updater without arguments.
    EXPECT_EQ(RunKestrow(""), 0u);
    EXPECT_EQ(WaitForLine(p.UpdaterRecord()), "\"" + p.updater + "pelvaro.exe\"\r\n");
    // The host program, with an argument given in quotes.
    EXPECT_EQ(RunKestrow("/APP=Quillmar \"/param=/x y\""), 0u);
    EXPECT_EQ(WaitForLine(p.HostRecord()), "\"" + p.host + "quillmar.exe\" /x y\r\n");
    // Ids without a program, stop and refresh: the batch file runs, nothing starts.
    for (const char* args : {"/app=\"Faxandra\"", "/app=Conduvo", "/action=stop", "/action=refresh"}) {
        const std::string pre = p.updater + "Temp\\Preprocess.bat";
        ASSERT_TRUE(WriteText(pre, "echo done> \"" + p.updater + "ran.txt\"\r\n"));
        ::DeleteFileA((p.updater + "ran.txt").c_str());
        EXPECT_EQ(RunKestrow(std::string(args) + " /pre=\"" + pre + "\""), 0u) << args;
        EXPECT_TRUE(FileExists(p.updater + "ran.txt")) << args;
        EXPECT_FALSE(FileExists(pre)) << args;
    }
    // A last start marks the end: a program wrongly started by one of the
    // runs above would have been started before it.
    EXPECT_EQ(RunKestrow("/param=last"), 0u);
    ASSERT_TRUE(doubles::WaitUntil([&] { return ReadText(p.UpdaterRecord()).find("last\r\n") != std::string::npos; },
                                   20000))
        << "the marker start of the updater";
    EXPECT_EQ(ReadText(p.UpdaterRecord()),
              "\"" + p.updater + "pelvaro.exe\"\r\n\"" + p.updater + "pelvaro.exe\" last\r\n");
    // A missing batch file: nothing runs, the program starts.
    ::DeleteFileA(p.UpdaterRecord().c_str());
    EXPECT_EQ(RunKestrow("/pre=\"" + p.updater + "Temp\\none.bat\" /param=/q"), 0u);
    EXPECT_EQ(WaitForLine(p.UpdaterRecord()), "\"" + p.updater + "pelvaro.exe\" /q\r\n");
}

TEST(LauncherRun, WaitsBeforeTheBatchFileForTheUpdaterOnly)
{
    Programs p("wait");
    const std::string pre = p.updater + "Temp\\Preprocess.bat";
    LauncherTimings saved = Timings();
    for (const char* app : {"/app=QMPelvaror", "/app=Quillmar"}) {
        // A wait for the host would show as a run of two minutes.
        const bool updater = std::string(app) == "/app=QMPelvaror";
        Timings().waitBeforeBatchMs = updater ? 3000 : 120000;
        ASSERT_TRUE(WriteText(pre, "echo x> NUL\r\n"));
        std::string a0 = "Kestrow.exe", a1 = app, a2 = "/action=stop", a3 = "/pre=" + pre;
        char* argv[] = {&a0[0], &a1[0], &a2[0], &a3[0]};
        const DWORD start = ::GetTickCount();
        EXPECT_EQ(RunLauncher(4, argv), 0);
        const DWORD elapsed = ::GetTickCount() - start;
        if (updater)
            EXPECT_GE(elapsed, 3000u);
        else
            EXPECT_LT(elapsed, 120000u);
        EXPECT_FALSE(FileExists(pre));
    }
    Timings() = saved;
}

TEST(LauncherRun, TargetReleasedLateMovesOnARetryOrTheBatchFileIsKept)
{
    Programs p("retry");
    const std::string staged = p.updater + "Temp\\av2.tmp";
    const std::string target = p.updater + "Held.dll";
    const std::string pre = p.updater + "Temp\\Preprocess.bat";
    LauncherTimings saved = Timings();
    Timings().retryIntervalMs = 300;

    for (bool released : {true, false}) {
        ASSERT_TRUE(WriteText(staged, "new"));
        ASSERT_TRUE(WriteText(target, "old"));
        // Each run of the batch file adds a line to the runs record.
        const std::string runs = p.updater + "runs.txt";
        ::DeleteFileA(runs.c_str());
        ASSERT_TRUE(WriteText(pre, "MOVE /Y \"" + staged + "\" \"" + target + "\"\r\necho run>> \"" + runs + "\"\r\n"));
        ::DeleteFileA(p.UpdaterRecord().c_str());
        Timings().retryLimitMs = released ? 60000 : 1500;
        // The target is held open without sharing, and let go after a while.
        raii::FileHandle held(::CreateFileA(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        // Let go once the first run has failed to move it.
        std::thread release;
        std::atomic<bool> firstRunSeen(false);
        if (released)
            release = std::thread([&] {
                firstRunSeen = doubles::WaitUntil([&] { return FileExists(runs); }, 60000);
                held.reset();
            });
        std::string a0 = "Kestrow.exe", a1 = "/app=QMPelvaror", a2 = "/pre=" + pre;
        char* argv[] = {&a0[0], &a1[0], &a2[0]};
        const DWORD start = ::GetTickCount();
        EXPECT_EQ(RunLauncher(3, argv), 0);
        const DWORD took = ::GetTickCount() - start;
        if (release.joinable())
            release.join();
        held.reset();
        if (released) {
            EXPECT_TRUE(firstRunSeen) << "the batch file's first run (the launcher returned after " << took << " ms)";
            EXPECT_GE(ReadText(runs).size(), 2 * std::string("run\r\n").size()) << "a run after the release";
        }
        EXPECT_EQ(FileExists(pre), !released);
        EXPECT_EQ(ReadText(target), released ? "new" : "old");
        // The program starts either way.
        EXPECT_EQ(WaitForLine(p.UpdaterRecord()), "\"" + p.updater + "pelvaro.exe\"\r\n");
    }
    Timings() = saved;
}

TEST(LauncherRun, LinesThatCanNeverSucceedAreDropped)
{
    Programs p("never");
    const std::string pre = p.updater + "Temp\\Preprocess.bat";
    LauncherTimings saved = Timings();
    Timings().retryIntervalMs = 300;
    Timings().retryLimitMs = 60000;
    // A target that is a folder: the move would put the file inside it, so
    // the line is dropped before the interpreter runs and its staged file
    // goes; a staged file that is gone while its target never arrived: the
    // line can never succeed; a target whose folder has gone (the move
    // never makes one): neither does that. None keeps the batch file (nor
    // makes the launcher wait out its retries).
    const std::string folderTarget = p.updater + "Plugin.dll";
    const std::string staged = p.updater + "Temp\\av3.tmp";
    const std::string missing = p.updater + "Missing.dll";
    const std::string stagedNoFolder = p.updater + "Temp\\av6.tmp", noFolder = p.updater + "Gone\\x.dll";
    ASSERT_TRUE(::CreateDirectoryA(folderTarget.c_str(), nullptr));
    ASSERT_TRUE(WriteText(staged, "new"));
    ASSERT_TRUE(WriteText(stagedNoFolder, "new"));
    ASSERT_TRUE(WriteText(pre, "MOVE /Y \"" + staged + "\" \"" + folderTarget + "\"\r\n"
                               "MOVE /Y \"" + p.updater + "Temp\\none.tmp\" \"" + missing + "\"\r\n"
                               "MOVE /Y \"" + stagedNoFolder + "\" \"" + noFolder + "\"\r\n"));
    const DWORD start = ::GetTickCount();
    EXPECT_TRUE(RunPreprocessBatch(pre, false));
    EXPECT_LT(::GetTickCount() - start, 30000u) << "the retries were waited out";
    EXPECT_FALSE(FileExists(pre));
    EXPECT_TRUE(DirectoryExists(folderTarget));
    EXPECT_FALSE(FileExists(folderTarget + "\\av3.tmp"));
    EXPECT_FALSE(FileExists(staged));
    EXPECT_FALSE(FileExists(missing));
    EXPECT_FALSE(FileExists(stagedNoFolder));
    EXPECT_FALSE(DirectoryExists(p.updater + "Gone"));

    // Beside a held target: the held line stays (its staged file is still
    // there), the finished and the stale ones go from the kept batch file.
    const std::string held = p.updater + "Held.dll", free = p.updater + "Free.dll";
    const std::string stagedHeld = p.updater + "Temp\\av4.tmp", stagedFree = p.updater + "Temp\\av5.tmp";
    ASSERT_TRUE(WriteText(held, "old"));
    ASSERT_TRUE(WriteText(stagedHeld, "new held"));
    ASSERT_TRUE(WriteText(stagedFree, "new free"));
    const std::string heldLine = "MOVE /Y \"" + stagedHeld + "\" \"" + held + "\"";
    ASSERT_TRUE(WriteText(pre, "MOVE /Y \"" + p.updater + "Temp\\none.tmp\" \"" + missing + "\"\r\n" + heldLine +
                               "\r\nMOVE /Y \"" + stagedFree + "\" \"" + free + "\"\r\n"));
    Timings().retryLimitMs = 1000;
    {
        raii::FileHandle hold(::CreateFileA(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(hold);
        EXPECT_FALSE(RunPreprocessBatch(pre, false));
    }
    EXPECT_EQ(ReadText(pre), heldLine + "\r\n");
    EXPECT_EQ(ReadText(free), "new free");
    EXPECT_EQ(ReadText(held), "old");
    EXPECT_TRUE(FileExists(stagedHeld));
    // Let go: the next restart moves it.
    EXPECT_TRUE(RunPreprocessBatch(pre, false));
    EXPECT_EQ(ReadText(held), "new held");
    EXPECT_FALSE(FileExists(pre));
    Timings() = saved;
}

TEST(LauncherRun, OfTwoLinesForOneTargetTheLaterWins)
{
    // Of the lines for one target, the last one that can still succeed
    // wins; a later line that never can (its staged file gone, or a folder)
    // overtakes nothing, and the winner's staged file is never deleted.
    Programs p("overtaken");
    const std::string pre = p.updater + "Temp\\Preprocess.bat";
    const std::string target = p.updater + "Lib.dll";
    const std::string t = p.updater + "Temp\\";
    enum Kind { File, Missing, Folder };
    struct Staged {
        const char* name;
        Kind kind;
        const char* target;   // the target as the line names it
    };
    struct Case {
        const char* what;
        std::vector<Staged> lines;
        const char* landed;
    } cases[] = {
        {"older, then newer", {{"av6.tmp", File, "Lib.dll"}, {"av7.tmp", File, "LIB.DLL"}}, "av7.tmp"},
        // The newer line first would have the older file land last.
        {"newer, then older", {{"av7.tmp", File, "LIB.DLL"}, {"av6.tmp", File, "Lib.dll"}}, "av6.tmp"},
        {"the last staged file missing",
         {{"a1.tmp", File, "Lib.dll"}, {"a2.tmp", File, "Lib.dll"}, {"a3.tmp", Missing, "Lib.dll"}}, "a2.tmp"},
        {"the last staged file a folder", {{"a1.tmp", File, "Lib.dll"}, {"a2.tmp", Folder, "Lib.dll"}}, "a1.tmp"},
        {"only the first can succeed",
         {{"a1.tmp", File, "Lib.dll"}, {"a2.tmp", Missing, "lib.dll"}, {"a3.tmp", Folder, "Lib.dll"}}, "a1.tmp"},
        // A staged file that a later line names too is that line's: the
        // overtaken line does not take it with it.
        {"the same line twice", {{"a1.tmp", File, "Lib.dll"}, {"a1.tmp", File, "Lib.dll"}}, "a1.tmp"},
        {"the last line names an overtaken line's staged file",
         {{"a1.tmp", File, "Lib.dll"}, {"a2.tmp", File, "Lib.dll"}, {"A1.TMP", File, "lib.dll"}}, "A1.TMP"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteText(target, "1.0.0.0"));
        std::string batch;
        for (const Staged& s : c.lines) {
            const std::string staged = t + s.name;
            if (s.kind == File) {
                ASSERT_TRUE(WriteText(staged, s.name)) << c.what;
            } else if (s.kind == Folder) {
                ASSERT_TRUE(::CreateDirectoryA(staged.c_str(), nullptr)) << c.what;
            }
            batch += "MOVE /Y \"" + staged + "\" \"" + p.updater + s.target + "\"\r\n";
        }
        ASSERT_TRUE(WriteText(pre, batch));
        EXPECT_TRUE(RunPreprocessBatch(pre, false)) << c.what;
        EXPECT_EQ(ReadText(target), c.landed) << c.what << ": the file of the line that wins";
        EXPECT_FALSE(FileExists(pre)) << c.what;
        for (const Staged& s : c.lines) {
            // Every staged file has gone (moved, or overtaken); a folder stays.
            EXPECT_EQ(::GetFileAttributesA((t + s.name).c_str()) != INVALID_FILE_ATTRIBUTES, s.kind == Folder)
                << c.what << ": " << s.name;
            if (s.kind == Folder) {
                ASSERT_TRUE(::RemoveDirectoryA((t + s.name).c_str()));
            }
        }
    }
}

TEST(LauncherRun, ABatchFileThatCannotBeReadWholeIsKeptUnrun)
{
    // Lines ended by a carriage return alone (the launcher reads one line,
    // the interpreter may read several) and a line whose staged file is
    // named in the ANSI code page and its target in the OEM one (each
    // reading finds only one of them): the batch file is kept byte for byte
    // and not run, no staged file goes, no target changes; the program is
    // started all the same.
    const std::string scratch = doubles::ScratchFolder("unreadable");
    const std::string folder = scratch + "\\Caf\xe9\\";   // "Cafe" with e acute, ANSI
    const std::string folderOem = scratch + "\\Caf\x82\\";   // the same in the OEM code page
    ASSERT_TRUE(CreateDirectoryTree(folder + "Temp"));
    ASSERT_TRUE(::CopyFileA((doubles::BinFolder() + "\\ProgramRecorder.exe").c_str(), (folder + "pelvaro.exe").c_str(),
                            FALSE));
    RegSetString(nullptr, "AppPath", folder.c_str(), kAntiVirusKey);
    const std::string pre = folder + "Temp\\Preprocess.bat";
    const std::string a1 = folder + "Temp\\av1.tmp", a2 = folder + "Temp\\av2.tmp";
    const std::string oemA1 = folderOem + "Temp\\av1.tmp", oemA2 = folderOem + "Temp\\av2.tmp";
    struct Case {
        const char* what;
        std::string batch;
    } cases[] = {
        {"lines ended by a carriage return alone",
         "MOVE /Y \"" + oemA1 + "\" \"" + folderOem + "A.dll\"\rMOVE /Y \"" + oemA2 + "\" \"" + folderOem + "B.dll\"\r"},
        {"a carriage return inside the first line",
         "MOVE /Y \"" + oemA1 + "\" \"" + folderOem + "A.dll\"\rREM\r\nMOVE /Y \"" + oemA2 + "\" \"" + folderOem +
             "B.dll\"\r\n"},
        {"a line of two code pages",
         "MOVE /Y \"" + a1 + "\" \"" + folderOem + "A.dll\"\r\nMOVE /Y \"" + oemA2 + "\" \"" + folderOem + "B.dll\"\r\n"},
        // The interpreter stops at a NUL byte in the file (the moves after it
        // never run), where the launcher would read on.
        {"a NUL byte in a staged name",
         "MOVE /Y \"" + oemA1 + std::string(1, '\0') + "\" \"" + folderOem + "A.dll\"\r\nMOVE /Y \"" + oemA2 + "\" \"" +
             folderOem + "B.dll\"\r\n"},
        {"a NUL byte after a move",
         "MOVE /Y \"" + oemA1 + "\" \"" + folderOem + "A.dll\"" + std::string(1, '\0') + "\r\nMOVE /Y \"" + oemA2 +
             "\" \"" + folderOem + "B.dll\"\r\n"},
    };
    // Pre-empts an interpreter that a wrongly run batch file would keep
    // waiting (the real launcher's own bound stays as it is).
    const LauncherTimings saved = Timings();
    Timings().batchLimitMs = 20000;
    for (const Case& c : cases) {
        for (bool realLauncher : {false, true}) {
            ASSERT_TRUE(WriteText(a1, "new a"));
            ASSERT_TRUE(WriteText(a2, "new b"));
            ASSERT_TRUE(WriteText(folder + "A.dll", "old a"));
            ASSERT_TRUE(WriteText(folder + "B.dll", "old b"));
            ASSERT_TRUE(WriteText(pre, c.batch));
            if (realLauncher) {
                ::DeleteFileA((folder + "pelvaro.exe.cmdline").c_str());
                EXPECT_EQ(RunKestrow("/app=qmpelvaror /action=start /param=\"/q /n\" /pre=\"" + pre + "\""), 0u);
                EXPECT_EQ(WaitForLine(folder + "pelvaro.exe.cmdline"), "\"" + folder + "pelvaro.exe\" /q /n\r\n")
                    << c.what;
            } else {
                EXPECT_FALSE(RunPreprocessBatch(pre, false)) << c.what;
            }
            EXPECT_TRUE(ReadText(pre) == c.batch) << c.what << (realLauncher ? " (Kestrow.exe)" : "");
            EXPECT_EQ(ReadText(a1), "new a") << c.what;
            EXPECT_EQ(ReadText(a2), "new b") << c.what;
            EXPECT_EQ(ReadText(folder + "A.dll"), "old a") << c.what;
            EXPECT_EQ(ReadText(folder + "B.dll"), "old b") << c.what;
        }
    }
    Timings() = saved;
    RegRemoveValue(nullptr, "AppPath", kAntiVirusKey);
}

TEST(LauncherRun, ABatchFileThroughALinkIsNeverRunRewrittenOrDeleted)
{
    // A link at the work file of the batch file's rewrite, the batch file a
    // link to a batch file outside, and the batch file's folder a link to an
    // outside folder: the launcher runs, rewrites and deletes nothing, and
    // the outside files keep their content.
    Programs p("links");
    const std::string outside = p.scratch + "\\outside";
    ASSERT_TRUE(CreateDirectoryTree(outside));
    const std::string victim = outside + "\\victim.txt", evil = outside + "\\Preprocess.bat";
    const std::string ran = outside + "\\ran.txt";
    const std::string pre = p.updater + "Temp\\Preprocess.bat";
    const std::string staged = p.updater + "Temp\\av1.tmp", target = p.updater + "Lib.dll";
    ASSERT_TRUE(WriteText(victim, "victim"));
    ASSERT_TRUE(WriteText(evil, "echo ran> \"" + ran + "\"\r\n"));
    ASSERT_TRUE(WriteText(staged, "new"));
    ASSERT_TRUE(WriteText(target, "old"));

    // The rewrite (a stale line goes) would go through the work file.
    const std::string batch = "MOVE /Y \"" + p.updater + "Temp\\none.tmp\" \"" + p.updater + "Missing.dll\"\r\n"
                              "MOVE /Y \"" + staged + "\" \"" + target + "\"\r\n";
    ASSERT_TRUE(WriteText(pre, batch));
    ASSERT_TRUE(enginetest::MakeLink(pre + ".new", victim));
    EXPECT_FALSE(RunPreprocessBatch(pre, false));
    EXPECT_EQ(ReadText(victim), "victim");
    EXPECT_EQ(ReadText(pre), batch);
    EXPECT_EQ(ReadText(target), "old");
    EXPECT_EQ(ReadText(staged), "new");
    EXPECT_TRUE(enginetest::IsUnixLink(pre + ".new"));
    EXPECT_TRUE(enginetest::RemoveLink(pre + ".new"));
    ::DeleteFileA(pre.c_str());

    // The batch file a link, and its folder a link.
    ASSERT_TRUE(enginetest::MakeLink(pre, evil));
    ASSERT_TRUE(enginetest::MakeLink(p.updater + "Linked", outside));
    for (const std::string& path : {pre, p.updater + "Linked\\Preprocess.bat"}) {
        EXPECT_FALSE(RunPreprocessBatch(path, false)) << path;
        EXPECT_EQ(ReadText(evil), "echo ran> \"" + ran + "\"\r\n") << path;
        EXPECT_FALSE(FileExists(ran)) << path;
    }
    EXPECT_TRUE(enginetest::IsUnixLink(pre));
    EXPECT_TRUE(enginetest::RemoveLink(pre));
    EXPECT_TRUE(enginetest::RemoveLink(p.updater + "Linked"));
    EXPECT_EQ(ReadText(target), "old");
}

TEST(LauncherRun, NamesOutsideAsciiThroughTheRealLauncher)
{
    // The program folder and the target named with characters of the upper
    // half of the code pages; the batch file in the OEM code page, as the
    // interpreter reads it, Kestrow's own arguments as the interpreter of
    // "Restart.bat" passes them. A batch file that an older engine wrote
    // holds its names in the ANSI code page: its lines still land where they
    // name (its staged file, or the target, is there only in that reading).
    const std::string scratch = doubles::ScratchFolder("oem");
    const std::string folder = scratch + "\\S\xe9" "cu \xc5ngstr\xf6m\\";
    ASSERT_TRUE(CreateDirectoryTree(folder + "Temp"));
    ASSERT_TRUE(::CopyFileA((doubles::BinFolder() + "\\ProgramRecorder.exe").c_str(), (folder + "pelvaro.exe").c_str(),
                            FALSE));
    RegSetString(nullptr, "AppPath", folder.c_str(), kAntiVirusKey);
    const std::string target = folder + "Caf\xe9 \xfc.dll";
    const std::string pre = folder + "Temp\\Preprocess.bat";
    struct Case {
        const char* what;
        std::string staged;
        bool olderEngine;   // the line in the ANSI code page
    } cases[] = {
        {"OEM text", folder + "Temp\\av8.tmp", false},
        {"an older engine's ANSI text", folder + "Temp\\av9.tmp", true},
        {"an older engine's ANSI text, staged in an ASCII folder", scratch + "\\av10.tmp", true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteText(c.staged, "new"));
        ASSERT_TRUE(WriteText(target, "old"));
        if (c.olderEngine) {
            ASSERT_TRUE(WriteText(pre, "MOVE /Y \"" + c.staged + "\" \"" + target + "\"\r\n"));
        } else {
            BatchLine line;
            ASSERT_TRUE(MoveLine(c.staged, target, line));
            ASSERT_TRUE(WriteBatchLines(pre, {line}));
        }
        ::DeleteFileA((folder + "pelvaro.exe.cmdline").c_str());
        EXPECT_EQ(RunKestrow("/app=qmpelvaror /action=start /param=\"/q /n\" /pre=\"" + pre + "\""), 0u) << c.what;
        EXPECT_EQ(WaitForLine(folder + "pelvaro.exe.cmdline"), "\"" + folder + "pelvaro.exe\" /q /n\r\n") << c.what;
        EXPECT_EQ(ReadText(target), "new") << c.what;
        EXPECT_FALSE(FileExists(c.staged)) << c.what;
        EXPECT_FALSE(FileExists(pre)) << c.what;
    }
    RegRemoveValue(nullptr, "AppPath", kAntiVirusKey);
}

TEST(LauncherRun, InterpreterThatDoesNotEndIsBounded)
{
    Programs p("bounded");
    const std::string pre = p.updater + "Temp\\Preprocess.bat";
    LauncherTimings saved = Timings();
    Timings().batchLimitMs = 2000;
    ASSERT_TRUE(WriteText(pre, ":again\r\ngoto again\r\n"));
    std::string a0 = "Kestrow.exe", a1 = "/app=Quillmar", a2 = "/param=/after", a3 = "/pre=" + pre;
    char* argv[] = {&a0[0], &a1[0], &a2[0], &a3[0]};
    const DWORD start = ::GetTickCount();
    EXPECT_EQ(RunLauncher(4, argv), 0);
    EXPECT_GE(::GetTickCount() - start, 2000u);
    // At the bound the interpreter is ended, the batch file kept and the
    // program started.
    EXPECT_EQ(doubles::WaitForChildProcesses("cmd.exe", 10000), "");
    EXPECT_TRUE(FileExists(pre));
    EXPECT_EQ(WaitForLine(p.HostRecord()), "\"" + p.host + "quillmar.exe\" /after\r\n");
    Timings() = saved;
}

TEST(LauncherRun, ProgramInAFolderWithAPercentSignStarts)
{
    const std::string folder = doubles::ScratchFolder("percent") + "\\100% Orvane\\";
    ASSERT_TRUE(CreateDirectoryTree(folder));
    ASSERT_TRUE(::CopyFileA((doubles::BinFolder() + "\\ProgramRecorder.exe").c_str(), (folder + "pelvaro.exe").c_str(),
                            FALSE));
    RegSetString(nullptr, "AppPath", folder.c_str(), kAntiVirusKey);
    EXPECT_EQ(RunKestrow("/param=/q"), 0u);
    EXPECT_EQ(WaitForLine(folder + "pelvaro.exe.cmdline"), "\"" + folder + "pelvaro.exe\" /q\r\n");
    RegRemoveValue(nullptr, "AppPath", kAntiVirusKey);

    std::string quoted;
    EXPECT_TRUE(QuoteProgramPath("C:\\100%\\x.exe", quoted));
    EXPECT_EQ(quoted, "\"C:\\100%\\x.exe\"");
    for (const char* bad : {"", "C:\\a\"b.exe", "C:\\a\rb.exe", "C:\\a\nb.exe"}) {
        EXPECT_FALSE(QuoteProgramPath(bad, quoted)) << bad;
        EXPECT_EQ(quoted, "\"\"");
    }
}

TEST(BatchCommand, QuotingTable)
{
    std::string command;
    ASSERT_TRUE(BuildBatchCommand("C:\\Program Files (x86)\\A & B\\x^y.bat", command));
    EXPECT_NE(command.find("\\cmd.exe\" /s /c \"\"C:\\Program Files (x86)\\A & B\\x^y.bat\"\""), std::string::npos);
    EXPECT_EQ(command.front(), '"');
    for (const char* bad : {"C:\\100%\\x.bat", "C:\\a\"b.bat", "C:\\a\rb.bat", "C:\\a\nb.bat", "C:\\a\x01.bat", ""})
        EXPECT_FALSE(BuildBatchCommand(bad, command)) << bad;
    EXPECT_FALSE(RunProcess("", "x", true, true));
}

TEST(BatchCommand, BatchTextIsInTheOemCodePage)
{
    // Characters of the ANSI code page's upper half: those with an exact
    // form in the OEM code page are written in it; those without one (the
    // euro sign, "OE", the curly quote, a byte with no character) are
    // refused, never written as a look-alike or a default character.
    ASSERT_EQ(::GetACP(), 1252u);
    const UINT oemPage = ::GetOEMCP();
    ASSERT_TRUE(oemPage == 437u || oemPage == 850u) << oemPage;
    struct Case {
        const char* ansi;
        const char* oem;   // nullptr: refused
    } cases[] = {
        {"C:\\S\xe9" "cu\\Caf\xe9.dll", "C:\\S\x82" "cu\\Caf\x82.dll"},
        {"\xc5ngstr\xf6m \xfc\xdf", "\x8fngstr\x94m \x81\xe1"},
        {"plain & (x86) ^", "plain & (x86) ^"},
        {"", ""},
        {"price \x80", nullptr},     // euro sign
        {"\x8c" "uvre", nullptr},     // OE ligature
        {"it\x92s", nullptr},         // right single quotation mark
        {"\xc3", oemPage == 850u ? "\xc7" : nullptr},   // A tilde: in 850 only
    };
    for (const Case& c : cases) {
        std::string oem = "x";
        EXPECT_EQ(ToBatchText(c.ansi, oem), c.oem != nullptr) << c.ansi;
        EXPECT_EQ(oem, c.oem ? c.oem : "") << c.ansi;
        if (c.oem && *c.ansi) {
            std::wstring wide;
            ASSERT_TRUE(AnsiToWide(c.ansi, wide));
            EXPECT_TRUE(FromBatchText(oem) == wide) << c.ansi;
        }
        EXPECT_EQ(IsBatchPath(c.ansi), c.oem != nullptr && *c.ansi) << c.ansi;
    }
    // Command lines are ANSI text: the same names stand there.
    EXPECT_TRUE(IsQuotablePath("C:\\price \x80\\\x8c" "uvre.bat"));
    BatchLine line;
    EXPECT_FALSE(MoveLine("C:\\Temp\\av1.tmp", "C:\\price \x80.dll", line));
    EXPECT_FALSE(MoveLine("C:\\Temp\\av1.tmp", "C:\\100%.dll", line));
    ASSERT_TRUE(MoveLine("C:\\T\xe9mp\\av1.tmp", "C:\\Caf\xe9.dll", line));
    EXPECT_EQ(line.text, "MOVE /Y \"C:\\T\x82mp\\av1.tmp\" \"C:\\Caf\x82.dll\"");
    EXPECT_EQ(line.target, L"C:\\Caf\u00e9.dll");
}
