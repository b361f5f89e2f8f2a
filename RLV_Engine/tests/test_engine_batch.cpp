// The batch files of the restart handshake as the engine writes them: a
// deferral that fails leaves "Preprocess.bat" as it was, a full disk at any
// byte leaves the old file or the new line, links at the staging folder, the
// batch files and their work files are never written through, and a batch
// file the launcher would not run (lines it cannot read whole, other text)
// gets no deferral.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <set>

#include "DoubleProcess.h"
#include "EngineModule.h"
#include "EngineTestSupport.h"
#include "FileUtil.h"
#include "LoopbackServer.h"
#include "Raii.h"
#include "Registry.h"
#include "RunProcess.h"
#include "ScriptModel.h"
#include "UpdateActions.h"
#include "Win32ScriptEnvironment.h"

using namespace enginetest;

namespace {

std::string MoveText(const std::string& staged, const std::string& target)
{
    return "MOVE /Y \"" + staged + "\" \"" + target + "\"\r\n";
}

bool RunBatchNow(const std::string& batch)
{
    std::string command;
    return BuildBatchCommand(batch, command) && RunProcess(command, "", true, true, 120000);
}

// The file held open without sharing, as a loaded library is: it cannot be
// replaced, so a new file for it is deferred.
raii::FileHandle HoldOpen(const std::string& path)
{
    return raii::FileHandle(::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
}

// A pending update of Lib.dll (1.0.0.1 staged as avOLD1.tmp over 1.0.0.0),
// optionally behind a pending line of another target, and a newer file
// (1.0.0.2, avNEW2.tmp) staged for it.
struct PendingUpdate {
    std::string lib, other, older, otherStaged, newer, batch;
    std::string before;   // the batch file's text

    PendingUpdate(const AppFolder& app, const RLV_Action& action)
        : lib(app / "Lib.dll"), other(app / "Other.dll"), older(action.tempDir + "avOLD1.tmp"),
          otherStaged(action.tempDir + "avOTH9.tmp"), newer(action.tempDir + "avNEW2.tmp"),
          batch(action.preprocessBatPath)
    {
    }
    // Puts the files in place; false when one could not be written.
    bool Set(bool withOther, bool withOlder)
    {
        before = (withOther ? MoveText(otherStaged, other) : "") + (withOlder ? MoveText(older, lib) : "");
        ::DeleteFileA(batch.c_str());
        return WriteText(lib, "1.0.0.0") && WriteText(older, "1.0.0.1") && WriteText(otherStaged, "other") &&
               WriteText(newer, "1.0.0.2") && (before.empty() || WriteText(batch, before));
    }
    // The text of the batch file once the newer file is deferred.
    std::string After(bool withOther) const
    {
        return (withOther ? MoveText(otherStaged, other) : "") + MoveText(newer, lib);
    }
};

// The file-size limits of a sweep over a write that turns a file of `from`
// bytes into one of `to` bytes: none and one byte, every byte around both
// sizes, and every third byte between them.
std::set<unsigned long long> SweepLimits(std::size_t from, std::size_t to)
{
    std::set<unsigned long long> limits = {0, 1, from / 2, to / 2};
    const std::size_t low = std::min(from, to), high = std::max(from, to);
    for (std::size_t n = low > 3 ? low - 3 : 0; n <= high + 2; ++n) {
        if (n <= low + 3 || n + 3 >= high || (n - low) % 3 == 0)
            limits.insert(n);
    }
    return limits;
}

} // namespace

TEST(EngineBatch, AFailedDeferralLeavesThePendingLineAndItsFile)
{
    // The write of the deferral fails (a folder stands at the work file's
    // name): false, and the batch file, the older staged file and the target
    // are as they were; once the write can be made, the newer file lands.
    AppFolder app("faileddefer");
    Win32ScriptEnvironment env;
    RLV_Action action(env);
    PendingUpdate p(app, action);
    const std::string work = p.batch + ".new";
    for (bool withOther : {false, true}) {
        ASSERT_TRUE(p.Set(withOther, true));
        ASSERT_TRUE(::CreateDirectoryA(work.c_str(), nullptr));
        {
            raii::FileHandle held = HoldOpen(p.lib);
            ASSERT_TRUE(held);
            EXPECT_FALSE(ReplaceFile(action, p.newer, p.lib)) << withOther;
        }
        EXPECT_EQ(ReadText(p.batch), p.before) << withOther;
        EXPECT_EQ(ReadText(p.older), "1.0.0.1") << withOther;
        EXPECT_FALSE(FileExists(p.newer)) << withOther;
        EXPECT_EQ(ReadText(p.lib), "1.0.0.0") << withOther;
        // The launcher's run of it still brings the older file.
        ASSERT_TRUE(RunBatchNow(p.batch));
        EXPECT_EQ(ReadText(p.lib), "1.0.0.1") << withOther;
        ASSERT_TRUE(::RemoveDirectoryA(work.c_str()));

        // Written: one line of Lib.dll, the newer file's, and the older
        // staged file gone.
        ASSERT_TRUE(p.Set(withOther, true));
        {
            raii::FileHandle held = HoldOpen(p.lib);
            ASSERT_TRUE(held);
            EXPECT_TRUE(ReplaceFile(action, p.newer, p.lib)) << withOther;
        }
        EXPECT_EQ(ReadText(p.batch), p.After(withOther)) << withOther;
        EXPECT_FALSE(FileExists(p.older)) << withOther;
        EXPECT_FALSE(FileExists(work)) << withOther;
        ASSERT_TRUE(RunBatchNow(p.batch));
        EXPECT_EQ(ReadText(p.lib), "1.0.0.2") << withOther;
    }
}

TEST(EngineBatch, ReplacedAtOnceWhileTheBatchFileCannotBeRewritten)
{
    // The newer file replaces the target at once but the older line cannot
    // leave the batch file: its staged file goes all the same, so the
    // launcher's run puts nothing older over the newer file.
    AppFolder app("atonce");
    Win32ScriptEnvironment env;
    RLV_Action action(env);
    PendingUpdate p(app, action);
    const std::string work = p.batch + ".new";
    ASSERT_TRUE(p.Set(true, true));
    ASSERT_TRUE(::CreateDirectoryA(work.c_str(), nullptr));
    EXPECT_TRUE(ReplaceFile(action, p.newer, p.lib));
    EXPECT_EQ(ReadText(p.lib), "1.0.0.2");
    EXPECT_FALSE(FileExists(p.older));
    EXPECT_EQ(ReadText(p.batch), p.before);
    ASSERT_TRUE(RunBatchNow(p.batch));
    EXPECT_EQ(ReadText(p.lib), "1.0.0.2");
    EXPECT_EQ(ReadText(p.other), "other");
    ASSERT_TRUE(::RemoveDirectoryA(work.c_str()));
}

TEST(EngineBatch, AFullDiskAtAnyByteOfADeferralLeavesTheOldBatchOrTheNewLine)
{
    // A file-size limit at every byte around the batch file's old and new
    // sizes (and a few below): the deferral gives false with the batch file
    // byte for byte as it was and the older staged file kept, or true with
    // the batch file holding the new line; never less, never a work file
    // left beside it.
    AppFolder app("fulldefer");
    Win32ScriptEnvironment env;
    RLV_Action action(env);
    PendingUpdate p(app, action);
    struct Case {
        const char* what;
        bool withOther, withOlder;
    } cases[] = {
        {"the first line", false, false},
        {"a line added to another", true, false},
        {"the only line overtaken", false, true},
        {"a line overtaken behind another", true, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(p.Set(c.withOther, c.withOlder)) << c.what;
        const std::size_t newSize = p.After(c.withOther).size();
        int failed = 0, written = 0;
        for (unsigned long long limit : SweepLimits(p.before.size(), newSize)) {
            ASSERT_TRUE(p.Set(c.withOther, c.withOlder)) << c.what;
            bool result = false;
            {
                raii::FileHandle held = HoldOpen(p.lib);
                ASSERT_TRUE(held);
                testsupport::FileSizeLimit full(limit);
                ASSERT_TRUE(full.ok()) << full.error();
                result = ReplaceFile(action, p.newer, p.lib);
            }
            const std::string where = std::string(c.what) + ", limit " + std::to_string(limit);
            const std::string batch = ReadText(p.batch);
            if (result) {
                ++written;
                EXPECT_EQ(batch, p.After(c.withOther)) << where;
                EXPECT_FALSE(FileExists(p.older) && c.withOlder) << where;
                EXPECT_EQ(ReadText(p.newer), "1.0.0.2") << where;
            } else {
                ++failed;
                EXPECT_EQ(batch, p.before) << where;
                EXPECT_EQ(FileExists(p.batch), !p.before.empty()) << where;
                EXPECT_EQ(ReadText(p.older), "1.0.0.1") << where;
                EXPECT_FALSE(FileExists(p.newer)) << where;
            }
            EXPECT_EQ(ReadText(p.otherStaged), "other") << where;
            EXPECT_FALSE(FileExists(p.batch + ".new")) << where;
            // The write succeeds once the new text fits.
            EXPECT_EQ(result, limit >= newSize) << where;
        }
        EXPECT_GT(failed, 0) << c.what;
        EXPECT_GT(written, 0) << c.what;
    }
}

TEST(EngineBatch, AFullDiskAtAnyByteOfARestartLeavesTheOldBatchOrTheNewLine)
{
    // "Restart.bat" of an earlier restart, then a restart under a file-size
    // limit at every byte up to past its new size: false (the run goes on,
    // no stop request) with the old file as it was, or true with the new
    // line.
    AppFolder app("fullrestart", "c av");
    ASSERT_TRUE(CreateDirectoryTree(app / "Temp"));
    ASSERT_TRUE(WriteText(app / "Temp\\Preprocess.bat", MoveText(app / "Temp\\av1.tmp", app / "x.dll")));
    const std::string restart = app / "Restart.bat";
    const std::string old = "\"" + app.Path() + "Kestrow.exe\" /app=qmpelvaror /action=start /param=\"/q\"\r\n";
    const std::string fresh = "\"" + app.Path() + "Kestrow.exe\" /app=qmpelvaror /action=start /param=\"/q /n\" /pre=\"" +
                              app.Path() + "Temp\\Preprocess.bat\"\r\n";
    HWND window = ::CreateWindowExA(0, "STATIC", "caller", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                    nullptr);
    ASSERT_TRUE(window);
    EngineState().window = window;
    int failed = 0, written = 0;
    for (unsigned long long limit : SweepLimits(old.size(), fresh.size())) {
        // The interpreter of the last case's batch file reads it while it runs.
        ASSERT_EQ(doubles::WaitForChildProcesses("cmd.exe", 60000), "") << "the interpreter of \"Restart.bat\"";
        ASSERT_TRUE(WriteText(restart, old));
        Win32ScriptEnvironment env;
        RLV_Action action(env);
        action.Parse("restart|self");
        bool result = false;
        {
            testsupport::FileSizeLimit full(limit);
            ASSERT_TRUE(full.ok()) << full.error();
            result = action.Execute();
        }
        MSG msg;
        const bool posted = ::PeekMessageA(&msg, window, WM_STOP_REQUEST, WM_STOP_REQUEST, PM_REMOVE) != 0;
        const std::string where = "limit " + std::to_string(limit);
        EXPECT_EQ(result, limit >= fresh.size()) << where;
        EXPECT_EQ(action.stop, result) << where;
        EXPECT_EQ(posted, result) << where;
        EXPECT_EQ(ReadText(restart), result ? fresh : old) << where;
        EXPECT_FALSE(FileExists(restart + ".new")) << where;
        (result ? written : failed)++;
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(written, 0);
    EXPECT_EQ(doubles::WaitForChildProcesses("cmd.exe", 60000), "");
    ::DestroyWindow(window);
    EngineState().window = nullptr;
}

TEST(EngineBatch, LinksAtTheWorkingFilesAreNeverWrittenThrough)
{
    // A link at "Preprocess.bat.new", "Restart.bat.new", "Preprocess.bat" or
    // "Restart.bat" to a file outside the program folder: the deferral or the
    // restart gives false, the outside file keeps its content, the link
    // stays (deleting it would delete what it leads to), nothing of it lands
    // in the program folder.
    AppFolder app("batchlinks");
    const std::string outside = app.Scratch() + "\\outside";
    ASSERT_TRUE(CreateDirectoryTree(outside));
    Win32ScriptEnvironment env;
    RLV_Action action(env);
    const std::string victim = outside + "\\victim.txt";
    const std::string foreign = outside + "\\foreign.bat";
    const std::string staged = action.tempDir + "av1.tmp";
    HWND window = ::CreateWindowExA(0, "STATIC", "caller", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                    nullptr);
    EngineState().window = window;
    struct Case {
        const char* what;
        std::string link;
        bool restart;   // else a deferral
    } cases[] = {
        {"the deferral's work file", action.preprocessBatPath + ".new", false},
        {"the restart's work file", action.restartBatPath + ".new", true},
        {"the batch file", action.preprocessBatPath, false},
        {"the restart's batch file", action.restartBatPath, true},
        {"a link to nothing at the deferral's work file", action.preprocessBatPath + ".new", false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(doubles::WaitForChildProcesses("cmd.exe", 60000), "") << c.what;
        ::DeleteFileA(action.preprocessBatPath.c_str());
        ::DeleteFileA(action.restartBatPath.c_str());
        const bool dangling = std::string(c.what).find("nothing") != std::string::npos;
        ASSERT_TRUE(WriteText(victim, "victim"));
        ::DeleteFileA((outside + "\\nothing.txt").c_str());
        ASSERT_TRUE(MakeLink(c.link, dangling ? outside + "\\nothing.txt" : victim)) << c.what;
        ASSERT_TRUE(WriteText(staged, "new"));
        bool result = true;
        if (c.restart) {
            RLV_Action restart(env);
            restart.Parse("restart|self");
            result = restart.Execute();
            EXPECT_FALSE(restart.stop) << c.what;
        } else {
            result = ReplaceFile(action, staged, app / "New.dll");
            EXPECT_FALSE(FileExists(staged)) << c.what;
            EXPECT_FALSE(FileExists(app / "New.dll")) << c.what;
        }
        EXPECT_FALSE(result) << c.what;
        EXPECT_EQ(ReadText(victim), "victim") << c.what;
        EXPECT_FALSE(FileExists(outside + "\\nothing.txt")) << c.what;
        EXPECT_TRUE(IsUnixLink(c.link)) << c.what << ": the link is left as it was";
        ASSERT_TRUE(RemoveLink(c.link)) << c.what;
        EXPECT_FALSE(FileExists(c.restart ? action.restartBatPath : action.preprocessBatPath)) << c.what;
    }

    // "Preprocess.bat" a link to another batch file: a restart does not hand
    // it to the launcher.
    ASSERT_EQ(doubles::WaitForChildProcesses("cmd.exe", 60000), "");
    ASSERT_TRUE(WriteText(foreign, "echo foreign\r\n"));
    ASSERT_TRUE(MakeLink(action.preprocessBatPath, foreign));
    RLV_Action restart(env);
    restart.Parse("restart|self");
    EXPECT_TRUE(restart.Execute());
    EXPECT_EQ(ReadText(action.restartBatPath),
              "\"" + app.Path() + "Kestrow.exe\" /app=qmpelvaror /action=start /param=\"/q /n\"\r\n");
    EXPECT_EQ(doubles::WaitForChildProcesses("cmd.exe", 60000), "");
    EXPECT_TRUE(RemoveLink(action.preprocessBatPath));
    EXPECT_TRUE(FileExists(foreign));
    ::DestroyWindow(window);
    EngineState().window = nullptr;
}

TEST(EngineBatch, AStagingFolderThatIsALinkIsNotUsed)
{
    // "Temp" a link to a folder outside: no request is made, nothing is
    // staged or written there, and the outside batch file is not handed to
    // the launcher.
    AppFolder app("templink");
    const std::string outside = app.Scratch() + "\\outside";
    ASSERT_TRUE(CreateDirectoryTree(outside));
    ::RemoveDirectoryA((app / "Temp").c_str());
    ASSERT_FALSE(DirectoryExists(app / "Temp"));
    ASSERT_TRUE(MakeLink(app / "Temp", outside));
    ASSERT_TRUE(WriteText(outside + "\\Preprocess.bat", "echo foreign\r\n"));
    ASSERT_TRUE(WriteText(outside + "\\av1.tmp", "staged"));
    const std::string www = app.Scratch() + "\\www";
    ASSERT_TRUE(CreateDirectoryTree(www));
    ASSERT_TRUE(::CopyFileA(FixturePath("lib-1.0.0.1.signed.dll").c_str(), (www + "\\lib.dll").c_str(), FALSE));
    ASSERT_TRUE(::CopyFileA(FixturePath("data.txt").c_str(), (www + "\\marker.txt").c_str(), FALSE));
    loopback::LoopbackServer server;
    ASSERT_TRUE(ServeUpdates(server, www));
    {
        Win32ScriptEnvironment env;
        RLV_Action action(env);
        EXPECT_FALSE(OwnStagingFolder(action));
        EXPECT_FALSE(DownloadFile(action, "http://updates.invalid/lib.dll", "New.dll"));
        EXPECT_FALSE(ReplaceFile(action, outside + "\\av1.tmp", app / "New.dll"));
        EngineState().window = nullptr;
        RLV_Action restart(env);
        restart.Parse("restart|self");
        EXPECT_TRUE(restart.Execute());
        EXPECT_EQ(ReadText(app / "Restart.bat"),
                  "\"" + app.Path() + "Kestrow.exe\" /app=qmpelvaror /action=start /param=\"/q /n\"\r\n");
    }
    // No request before the marker's.
    const std::string marker = app.Scratch() + "\\marker.bin";
    EXPECT_GT(HttpGet("http://updates.invalid/marker.txt", marker), 0);
    const auto requests = server.WaitForRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/marker.txt");
    UseProxy(0);
    server.Stop();
    EXPECT_EQ(doubles::WaitForChildProcesses("cmd.exe", 60000), "");
    EXPECT_FALSE(FileExists(app / "New.dll"));
    EXPECT_EQ(ListFolder(outside), (std::vector<std::string>{"Preprocess.bat", "av1.tmp"}));
    EXPECT_EQ(ReadText(outside + "\\Preprocess.bat"), "echo foreign\r\n");
    EXPECT_TRUE(RemoveLink(app / "Temp"));
}

TEST(EngineBatch, NoDeferralIntoABatchFileThatIsNotTheEnginesOwn)
{
    // A batch file the launcher would not read whole (lines ended by a
    // carriage return alone), or that holds text other than the engine's own
    // moves: the deferral gives false, the batch file stays byte for byte, the
    // staged file goes. A file replaced at once keeps the other text as it is.
    AppFolder app("foreignbatch");
    Win32ScriptEnvironment env;
    RLV_Action action(env);
    const std::string temp = action.tempDir;
    const std::string a = MoveText(temp + "av1.tmp", app / "A.dll"), b = MoveText(temp + "av2.tmp", app / "B.dll");
    auto withoutEnd = [](std::string line) { return line.substr(0, line.size() - 2); };
    struct Case {
        const char* what;
        std::string batch;
        bool vouched;
    } cases[] = {
        {"lines ended by a carriage return alone", withoutEnd(a) + "\r" + withoutEnd(b) + "\r", false},
        {"a carriage return inside a line", withoutEnd(a) + "\r" + b, false},
        {"other text before a move", std::string(1024 * 1024, 'x') + "\r\n" + a, false},
        {"a command", "echo x\r\n" + a, false},
        {"a move with more after it", withoutEnd(a) + " & echo x\r\n", false},
        {"a move in lower case", "move /y \"" + temp + "av1.tmp\" \"" + app.Path() + "A.dll\"\r\n", false},
        {"a move staged elsewhere", MoveText(app.Scratch() + "\\av1.tmp", app / "A.dll"), false},
        {"a NUL byte in a staged name", MoveText(temp + "av1.tmp" + std::string(1, '\0'), app / "A.dll") + b, false},
        {"a NUL byte on a line of its own", a + std::string(1, '\0') + "\r\n" + b, false},
        {"the engine's own moves", a + b, true},
        {"the engine's own moves, blank lines between", a + "\r\n" + b, true},
        {"lines ended by a line feed alone", withoutEnd(a) + "\n" + withoutEnd(b) + "\n", true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteText(action.preprocessBatPath, c.batch)) << c.what;
        const std::string staged = temp + "av3.tmp";
        ASSERT_TRUE(WriteText(staged, "new"));
        ::DeleteFileA((app / "New.dll").c_str());
        EXPECT_EQ(ReplaceFile(action, staged, app / "New.dll"), c.vouched) << c.what;
        const std::string after = ReadText(action.preprocessBatPath);
        if (c.vouched) {
            EXPECT_EQ(after, a + b + MoveText(staged, app / "New.dll")) << c.what;
            EXPECT_TRUE(FileExists(staged)) << c.what;
        } else {
            EXPECT_TRUE(after == c.batch) << c.what;
            EXPECT_FALSE(FileExists(staged)) << c.what;
        }
    }
    // At once beside other text: the target is replaced, the text kept, and
    // the older line of the target goes.
    const std::string other = "echo other\r\n";
    ASSERT_TRUE(WriteText(temp + "av1.tmp", "older"));
    ASSERT_TRUE(WriteText(app / "A.dll", "old"));
    ASSERT_TRUE(WriteText(action.preprocessBatPath, other + a + b));
    ASSERT_TRUE(WriteText(temp + "av4.tmp", "newer"));
    EXPECT_TRUE(ReplaceFile(action, temp + "av4.tmp", app / "A.dll"));
    EXPECT_EQ(ReadText(app / "A.dll"), "newer");
    EXPECT_EQ(ReadText(action.preprocessBatPath), other + b);
    EXPECT_FALSE(FileExists(temp + "av1.tmp"));
    // A batch file that cannot be read whole gets no replacement at once
    // either: a pending line of the target may hide in it.
    const std::string crOnly = withoutEnd(a) + "\r" + withoutEnd(b) + "\r";
    ASSERT_TRUE(WriteText(action.preprocessBatPath, crOnly));
    ASSERT_TRUE(WriteText(temp + "av5.tmp", "newest"));
    EXPECT_FALSE(ReplaceFile(action, temp + "av5.tmp", app / "A.dll"));
    EXPECT_EQ(ReadText(app / "A.dll"), "newer");
    EXPECT_TRUE(ReadText(action.preprocessBatPath) == crOnly);
}

TEST(EngineBatch, ADownloadIntoABatchFileOfOtherTextReportsFalse)
{
    // What the caller sees: "Download file" with false, and the staged copy
    // of the download gone.
    AppFolder app("foreigndownload");
    const std::string www = app.Scratch() + "\\www";
    ASSERT_TRUE(CreateDirectoryTree(www));
    ASSERT_TRUE(::CopyFileA(FixturePath("lib-1.0.0.1.signed.dll").c_str(), (www + "\\lib.dll").c_str(), FALSE));
    loopback::LoopbackServer server;
    ASSERT_TRUE(ServeUpdates(server, www));
    ASSERT_TRUE(CreateDirectoryTree(app / "Temp"));
    const std::string batch = app / "Temp\\Preprocess.bat";
    const std::string foreign = ":again\r\nping -n 400 127.0.0.1 > NUL\r\ngoto again\r\n";
    ASSERT_TRUE(WriteText(batch, foreign));
    EXPECT_EQ(RunScript(app, "[R]\nAction=download_file|http://updates.invalid/lib.dll|New.dll\n"), 0);
    ASSERT_EQ(Reports().size(), 2u);
    EXPECT_EQ(Reports()[1].text, "Download file");
    EXPECT_EQ(Reports()[1].flag, 0u);
    EXPECT_EQ(ReadText(batch), foreign);
    EXPECT_EQ(ListFolder(app / "Temp"), std::vector<std::string>{"Preprocess.bat"});
    EXPECT_TRUE(ListFolder(DownloadFolder()).empty());
    UseProxy(0);
    server.Stop();
}

TEST(EngineBatch, AStagedFileTheBatchFileStillNamesIsKept)
{
    // An overtaken line whose staged file another line of the batch file
    // still names (the new line itself, when the staging folder's unique
    // name comes round again, or a line of another target in a batch file
    // written by hand): that file stays, so every line the batch file keeps
    // can still land.
    AppFolder app("sharedstaged");
    Win32ScriptEnvironment env;
    RLV_Action action(env);
    PendingUpdate p(app, action);
    struct Case {
        const char* what;
        bool held;            // deferred, else replaced at once
        std::string before;   // the pending lines
        std::string after;    // the batch file then
        std::string kept;     // the staged file that must stay ("" none)
    } cases[] = {
        {"the new file's own name in the overtaken line", true, MoveText(p.newer, p.lib), MoveText(p.newer, p.lib),
         p.newer},
        {"the overtaken file also bound for another target, deferred", true,
         MoveText(p.older, p.other) + MoveText(p.older, p.lib), MoveText(p.older, p.other) + MoveText(p.newer, p.lib),
         p.older},
        {"the overtaken file also bound for another target, at once", false,
         MoveText(p.older, p.other) + MoveText(p.older, p.lib), MoveText(p.older, p.other), p.older},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(p.Set(false, false)) << c.what;
        ASSERT_TRUE(WriteText(p.batch, c.before)) << c.what;
        bool result = false;
        {
            raii::FileHandle held;
            if (c.held) {
                held = HoldOpen(p.lib);
                ASSERT_TRUE(held) << c.what;
            }
            result = ReplaceFile(action, p.newer, p.lib);
        }
        EXPECT_TRUE(result) << c.what;
        EXPECT_EQ(ReadText(p.batch), c.after) << c.what;
        EXPECT_TRUE(FileExists(c.kept)) << c.what << ": the staged file a kept line names";
        EXPECT_EQ(ReadText(p.lib), c.held ? "1.0.0.0" : "1.0.0.2") << c.what;
        // What the launcher's run then brings.
        ASSERT_TRUE(RunBatchNow(p.batch)) << c.what;
        EXPECT_EQ(ReadText(p.lib), c.held ? "1.0.0.2" : "1.0.0.2") << c.what;
        EXPECT_EQ(ReadText(p.other), c.held && c.kept == p.newer ? "" : "1.0.0.1") << c.what;
        ::DeleteFileA(p.other.c_str());
    }
}

TEST(EngineBatch, TwoEnginesDeferringAtOnceLoseNoLine)
{
    // Two engines (two threads, each with its own action, as two callers
    // would be) defer files of held targets into one batch file at the same
    // time: every deferral reported true keeps its line and its staged file.
    AppFolder app("twowriters");
    Win32ScriptEnvironment env;
    const int kEach = 15;
    auto target = [&](int t, int i) { return app / ("T" + std::to_string(t) + "_" + std::to_string(i) + ".dll"); };
    std::vector<raii::FileHandle> held;
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < kEach; ++i) {
            ASSERT_TRUE(WriteText(target(t, i), "old"));
            held.push_back(HoldOpen(target(t, i)));
            ASSERT_TRUE(held.back());
        }
    }
    std::atomic<int> deferred(0);
    auto engine = [&](int t) {
        RLV_Action action(env);
        for (int i = 0; i < kEach; ++i) {
            const std::string staged = action.tempDir + "s" + std::to_string(t) + "_" + std::to_string(i) + ".tmp";
            if (WriteText(staged, "new") && ReplaceFile(action, staged, target(t, i)))
                ++deferred;
        }
    };
    std::thread first(engine, 0), second(engine, 1);
    first.join();
    second.join();
    RLV_Action action(env);
    const auto lines = ParseBatchLines(ReadText(action.preprocessBatPath));
    EXPECT_EQ(deferred.load(), 2 * kEach);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(deferred.load())) << "lines of deferrals reported true";
    for (const BatchLine& line : lines)
        EXPECT_NE(::GetFileAttributesW(line.staged.c_str()), INVALID_FILE_ATTRIBUTES);
    held.clear();
    ASSERT_TRUE(RunBatchNow(action.preprocessBatPath));
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(ReadText(target(t, i)), "new") << t << " " << i;
    }
}
