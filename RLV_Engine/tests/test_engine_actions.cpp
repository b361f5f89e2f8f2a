// The actions: verification of every fixture, names kept inside the program
// folder, the value writers, custom libraries, the restart batch file and the
// deferred moves with their quoting.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>

#include "DoubleProcess.h"
#include "EngineModule.h"
#include "EngineTestSupport.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "LoopbackServer.h"
#include "Raii.h"
#include "Registry.h"
#include "RunProcess.h"
#include "ScriptModel.h"
#include "SignatureCheck.h"
#include "SuiteMessages.h"
#include "UpdateActions.h"
#include "Win32ScriptEnvironment.h"

using namespace enginetest;

namespace {

bool RunAction(const std::string& line, bool* stop = nullptr)
{
    Win32ScriptEnvironment env;
    RLV_Action action(env);
    action.Parse(line);
    const bool result = action.Execute();
    if (stop)
        *stop = action.stop;
    return result;
}

HWND MakeWindow(bool visible)
{
    HWND w = ::CreateWindowExA(0, "STATIC", "caller", WS_OVERLAPPED | (visible ? WS_VISIBLE : 0), 0, 0, 10, 10,
                               nullptr, nullptr, nullptr, nullptr);
    return w;
}

bool StopRequestQueued(HWND window)
{
    MSG msg;
    return ::PeekMessageA(&msg, window, WM_STOP_REQUEST, WM_STOP_REQUEST, PM_REMOVE) && msg.wParam == 0 &&
           msg.lParam == 0;
}

} // namespace

TEST(EngineVerification, EveryFixture)
{
    struct Case {
        const char* file;
        bool passes;
    } images[] = {
        {"custom.signed.dll", true},         {"custom.unsigned.dll", false},
        {"custom.impostor.dll", false},      {"lib-1.0.0.0.signed.dll", true},
        {"lib-1.0.0.1.signed.dll", true},    {"lib-1.0.0.1.unsigned.dll", false},
        {"lib-1.0.0.1.impostor.dll", false}, {"lib-1.0.0.1.changed.dll", false},
        {"lib-1.0.0.1.crafted.dll", false},  {"data.txt", false},
        {"missing.dll", false},
        // Tampered after signing, or signed by the wrong certificate.
        {"lib-1.0.0.1.code.dll", false},     // one byte of code flipped
        {"lib-1.0.0.1.sigbyte.dll", false},  // one byte of the signature value flipped
        {"lib-1.0.0.1.appended.dll", false}, // 64 bytes more in the certificate table
        {"lib-1.0.0.1.inentry.dll", false},  // 64 bytes more in its entry, after the signature
        {"lib-1.0.0.1.trailing.dll", false}, // 64 bytes after the certificate table
        {"lib-1.0.0.1.selfmade.dll", false}, // a self-made certificate of another subject
        {"lib-1.0.0.1.twin.dll", false},     // the publisher's subject and serial number, another key
    };
    for (const Case& c : images) {
        if (std::string(c.file) != "missing.dll") {
            ASSERT_TRUE(FileExists(FixturePath(c.file))) << c.file;
        }
        EXPECT_EQ(VerifySignedImage(FixturePath(c.file)), c.passes) << c.file;
    }
    // After the certificate table (which ends the signed file) only zeros that
    // pad it to 8 bytes may follow: a zero byte more than that is refused.
    {
        const std::string signedImage = ReadText(FixturePath("lib-1.0.0.1.signed.dll"));
        const std::size_t padding = (8 - signedImage.size() % 8) % 8;
        const std::string padded = AppFolder("padding").Scratch() + "\\padded.dll";
        ASSERT_TRUE(WriteText(padded, signedImage + std::string(padding + 1, '\0')));
        EXPECT_FALSE(VerifySignedImage(padded)) << padding + 1 << " zero bytes after the table";
        if (padding > 0) {
            ASSERT_TRUE(WriteText(padded, signedImage + std::string(padding, '\0')));
            EXPECT_TRUE(VerifySignedImage(padded)) << padding << " zero bytes of padding";
        }
    }

    struct Detached {
        const char* file;
        const char* signature;
        bool passes;
    } detached[] = {
        {"data.txt", "data.txt.p7s", true},
        {"data-impostor.txt", "data-impostor.txt.p7s", false},
        {"data-changed.txt", "data-changed.txt.p7s", false},
        {"data.txt", "data-impostor.txt.p7s", false},
        {"data.txt", "data.txt", false},
    };
    for (const Detached& d : detached)
        EXPECT_EQ(VerifyDetachedSignature(FixturePath(d.file), ReadText(FixturePath(d.signature))), d.passes)
            << d.file << " with " << d.signature;
    EXPECT_FALSE(VerifyDetachedSignature(FixturePath("data.txt"), ""));
    EXPECT_TRUE(IsPortableExecutable(FixturePath("custom.signed.dll")));
    EXPECT_FALSE(IsPortableExecutable(FixturePath("data.txt")));
}

TEST(EngineActions, NamesStayInsideTheProgramFolder)
{
    AppFolder app("names");
    Win32ScriptEnvironment env;
    RLV_Action action(env);
    EXPECT_EQ(action.appDir, app.Path());
    EXPECT_EQ(action.tempDir, app.Path() + "Temp\\");
    EXPECT_EQ(action.preprocessBatPath, app.Path() + "Temp\\Preprocess.bat");
    EXPECT_EQ(action.launcherPath, app.Path() + "Kestrow.exe");
    EXPECT_EQ(action.restartBatPath, app.Path() + "Restart.bat");
    EXPECT_TRUE(DirectoryExists(app.Path() + "Temp"));

    struct Case {
        std::string name;
        std::string full;  // "" when refused
    } cases[] = {
        {"a.dll", app.Path() + "a.dll"},
        {"sub\\b.dll", app.Path() + "sub\\b.dll"},
        {"sub/b.dll", app.Path() + "sub\\b.dll"},
        {app.Path() + "c.dll", app.Path() + "c.dll"},
        {"..\\x.dll", ""}, {"sub\\..\\..\\x.dll", ""}, {".\\x.dll", ""},
        {"C:\\windows\\x.dll", ""}, {"\\x.dll", ""}, {"C:x.dll", ""},
        {"\\\\server\\share\\x.dll", ""}, {"\\\\?\\C:\\x.dll", ""}, {"\\\\.\\pipe\\x", ""},
        {"CON", ""}, {"nul.txt", ""}, {"COM1.dll", ""}, {"lpt9", ""}, {"sub\\aux.x.y", ""},
        {"x.dll:stream", ""}, {"x?.dll", ""}, {"x*.dll", ""}, {"x|y", ""}, {"x<y", ""}, {"a\"b", ""},
        {"x.dll.", ""}, {"x.dll ", ""}, {"", ""}, {std::string("a\tb"), ""},
        {"console.dll", app.Path() + "console.dll"}, {"COM10.dll", app.Path() + "COM10.dll"},
    };
    for (const Case& c : cases) {
        std::string full;
        EXPECT_EQ(ResolveInsideAppDir(action, c.name, full), !c.full.empty()) << c.name;
        EXPECT_EQ(full, c.full) << c.name;
    }
    // Refused names give false, also for delete_file and custom.
    ASSERT_TRUE(WriteText(app.Scratch() + "\\outside.txt", "x"));
    EXPECT_FALSE(RunAction("delete_file|..\\..\\outside.txt"));
    EXPECT_TRUE(FileExists(app.Scratch() + "\\outside.txt"));
    ASSERT_TRUE(WriteText(app / "inside.txt", "x"));
    EXPECT_TRUE(RunAction("delete_file|inside.txt"));
    EXPECT_FALSE(RunAction("delete_file|inside.txt"));
}

TEST(EngineActions, WithoutAProgramFolderNothingIsWritten)
{
    // "AppPath" missing, empty, relative, naming a folder that is not there
    // or a file: no action that touches files takes the caller's current
    // folder (or makes the named one); each gives false, nothing appears.
    const std::string scratch = AppFolder("noprogram").Scratch();   // AppPath removed again
    const std::string cwd = scratch + "\\current";
    ASSERT_TRUE(CreateDirectoryTree(cwd));
    ASSERT_TRUE(WriteText(cwd + "\\keep.dll", "kept"));
    ASSERT_TRUE(WriteText(scratch + "\\afile", "a file"));
    char saved[MAX_PATH];
    ::GetCurrentDirectoryA(MAX_PATH, saved);
    ASSERT_TRUE(::SetCurrentDirectoryA(cwd.c_str()));
    struct Case {
        const char* what;
        std::string appPath;   // "-": no value
    } cases[] = {
        {"missing", "-"}, {"empty", ""}, {"relative", "current"}, {"relative dot", ".\\"},
        {"not there", scratch + "\\gone\\app"}, {"a file", scratch + "\\afile"},
    };
    for (const Case& c : cases) {
        if (c.appPath == "-")
            RegRemoveValue(nullptr, "AppPath", kAntiVirusKey);
        else
            RegSetString(nullptr, "AppPath", c.appPath.c_str(), kAntiVirusKey);
        Win32ScriptEnvironment env;
        RLV_Action action(env);
        std::string full = "x", folder = "x";
        EXPECT_FALSE(ProgramFolder(action, folder)) << c.what;
        EXPECT_EQ(folder, "") << c.what;
        EXPECT_FALSE(ResolveInsideAppDir(action, "x.dll", full)) << c.what;
        EXPECT_EQ(full, "") << c.what;
        HWND window = MakeWindow(false);
        EngineState().window = window;
        for (const char* line : {"delete_file|keep.dll", "custom|keep.dll|", "restart|self",
                                 "download_file|http://updates.invalid/x.dll|N.exe"}) {
            bool stop = false;
            EXPECT_FALSE(RunAction(line, &stop)) << c.what << ": " << line;
            EXPECT_FALSE(stop) << c.what << ": " << line;
        }
        EXPECT_FALSE(StopRequestQueued(window)) << c.what;
        ::DestroyWindow(window);
        EngineState().window = nullptr;
        EXPECT_EQ(ListFolder(cwd), std::vector<std::string>{"keep.dll"}) << c.what;
        EXPECT_EQ(ListFolder(scratch), (std::vector<std::string>{"Program Files (x86)", "afile", "current"})) << c.what;
    }
    RegRemoveValue(nullptr, "AppPath", kAntiVirusKey);
    ::SetCurrentDirectoryA(saved);
}

TEST(EngineActions, NamesThroughALinkAreRefused)
{
    AppFolder app("links");
    const std::string outside = app.Scratch() + "\\outside";
    ASSERT_TRUE(CreateDirectoryTree(outside + "\\sub"));
    ASSERT_TRUE(WriteText(outside + "\\victim.txt", "victim"));
    ASSERT_TRUE(::CopyFileA(FixturePath("custom.signed.dll").c_str(), (outside + "\\Custom.dll").c_str(), FALSE));
    ASSERT_TRUE(CreateDirectoryTree(app / "real"));
    ASSERT_TRUE(MakeLink(app / "link", outside));
    ASSERT_TRUE(MakeLink(app / "real\\inner", outside + "\\sub"));
    ASSERT_TRUE(MakeLink(app / "file.dll", outside + "\\Custom.dll"));
    // A link inside the folder that leads back into it is a link all the same.
    ASSERT_TRUE(MakeLink(app / "back", app.Path() + "real"));
    // What Wine shows of them: a folder link carries the reparse-point
    // attribute; a file link does not (only its final path tells).
    EXPECT_NE(::GetFileAttributesA((app / "link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    Win32ScriptEnvironment env;
    RLV_Action action(env);
    struct Case {
        std::string name;
        bool resolves;
    } cases[] = {
        {"link\\evil.exe", false},
        {"link\\new\\deep\\evil2.exe", false},
        {"link\\victim.txt", false},
        {"link", false},
        {"LINK\\sub\\x.dll", false},
        {app.Path() + "link\\evil.exe", false},
        {"real\\inner\\x.dll", false},
        {"file.dll", false},
        {"back\\x.dll", false},
        {"real\\x.dll", true},
        {"real\\new\\x.dll", true},
        {"linked.dll", true},   // only the name of a link
    };
    for (const Case& c : cases) {
        std::string full;
        EXPECT_EQ(ResolveInsideAppDir(action, c.name, full), c.resolves) << c.name;
    }
    // The actions: nothing outside is deleted, loaded or made.
    EXPECT_FALSE(RunAction("delete_file|link\\victim.txt"));
    EXPECT_FALSE(RunAction("delete_file|file.dll"));
    EXPECT_FALSE(RunAction("custom|link\\Custom.dll|"));
    EXPECT_FALSE(RunAction("custom|file.dll|"));
    EXPECT_EQ(ReadText(outside + "\\victim.txt"), "victim");
    EXPECT_FALSE(FileExists(outside + "\\Custom.dll.calls"));
    // Downloads of a file that passes every check, served: through a link
    // none is requested (the first request the server records is the
    // marker's, made after them), nothing is made outside; a name that
    // resolves is fetched and put in place.
    const std::string www = app.Scratch() + "\\www";
    ASSERT_TRUE(CreateDirectoryTree(www));
    ASSERT_TRUE(::CopyFileA(FixturePath("lib-1.0.0.1.signed.dll").c_str(), (www + "\\evil.exe").c_str(), FALSE));
    ASSERT_TRUE(::CopyFileA(FixturePath("data.txt").c_str(), (www + "\\marker.txt").c_str(), FALSE));
    loopback::LoopbackServer server;
    ASSERT_TRUE(ServeUpdates(server, www));
    for (const char* target : {"link\\new\\deep\\evil2.exe", "link\\evil.exe", "real\\inner\\evil.exe", "file.dll",
                               "back\\evil.exe"})
        EXPECT_FALSE(DownloadFile(action, "http://updates.invalid/evil.exe", target)) << target;
    const std::string marker = app.Scratch() + "\\marker.bin";
    EXPECT_GT(HttpGet("http://updates.invalid/marker.txt", marker), 0);
    ASSERT_TRUE(WriteText(app / "real\\x.dll", "old"));
    EXPECT_TRUE(DownloadFile(action, "http://updates.invalid/evil.exe", "real\\x.dll"));
    EXPECT_TRUE(ReadText(app / "real\\x.dll") == ReadText(FixturePath("lib-1.0.0.1.signed.dll")));
    const auto requests = server.WaitForRequests(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/marker.txt");
    EXPECT_EQ(requests[1].path, "/evil.exe");
    UseProxy(0);
    server.Stop();
    EXPECT_FALSE(DirectoryExists(outside + "\\new"));
    EXPECT_EQ(ListFolder(outside), (std::vector<std::string>{"Custom.dll", "sub", "victim.txt"}));
    EXPECT_EQ(ListFolder(outside + "\\sub"), std::vector<std::string>());
    EXPECT_EQ(ReadText(outside + "\\victim.txt"), "victim");
    for (const char* l : {"link", "real\\inner", "file.dll", "back"})
        EXPECT_TRUE(RemoveLink(app / l)) << l;
}

TEST(EngineActions, WholeNameCheckedBeforeAnythingIsMade)
{
    // Names the batch file cannot carry ("%", and characters without an exact
    // form in the OEM code page): false, no folder made, nothing staged left.
    // The download is served and would pass its checks: the first request
    // the server records is the marker's, made after every refused one.
    AppFolder app("wholename");
    const std::string www = app.Scratch() + "\\www";
    ASSERT_TRUE(CreateDirectoryTree(www));
    ASSERT_TRUE(::CopyFileA(FixturePath("lib-1.0.0.1.signed.dll").c_str(), (www + "\\x.dll").c_str(), FALSE));
    ASSERT_TRUE(::CopyFileA(FixturePath("data.txt").c_str(), (www + "\\marker.txt").c_str(), FALSE));
    loopback::LoopbackServer server;
    ASSERT_TRUE(ServeUpdates(server, www));
    Win32ScriptEnvironment env;
    RLV_Action action(env);
    for (const char* target : {"new%dir\\x.dll", "price \x80\\x.dll", "\x8c" "uvre\\deep\\x.dll", "it\x92s.dll"}) {
        const std::string staged = action.tempDir + "av1.tmp";
        ASSERT_TRUE(WriteText(staged, "new"));
        EXPECT_FALSE(ReplaceFile(action, staged, app / target)) << target;
        EXPECT_FALSE(DownloadFile(action, "http://updates.invalid/x.dll", target)) << target;
        EXPECT_EQ(ListFolder(app.Path()), std::vector<std::string>{"Temp"}) << target;
        EXPECT_EQ(ListFolder(app / "Temp"), std::vector<std::string>()) << target;
    }
    // A program folder that the batch file cannot carry: downloads and the
    // restart give false, nothing is written.
    AppFolder euro("euro", "Orvane \x80");
    Win32ScriptEnvironment env2;
    RLV_Action inEuro(env2);
    const std::string staged = inEuro.tempDir + "av1.tmp";
    ASSERT_TRUE(WriteText(staged, "new"));
    EXPECT_FALSE(ReplaceFile(inEuro, staged, euro / "x.dll"));
    EXPECT_FALSE(DownloadFile(inEuro, "http://updates.invalid/x.dll", "x.dll"));
    bool stop = false;
    EXPECT_FALSE(RunAction("restart|self", &stop));
    EXPECT_FALSE(stop);
    EXPECT_EQ(ListFolder(euro.Path()), std::vector<std::string>{"Temp"});
    EXPECT_EQ(ListFolder(euro / "Temp"), std::vector<std::string>());
    const std::string marker = app.Scratch() + "\\marker.bin";
    EXPECT_GT(HttpGet("http://updates.invalid/marker.txt", marker), 0);
    const auto requests = server.WaitForRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/marker.txt");
    UseProxy(0);
    server.Stop();
}

TEST(EngineActions, AnOlderPendingFileNeverOutlivesANewerOne)
{
    AppFolder app("overtaken");
    Win32ScriptEnvironment env;
    RLV_Action action(env);
    const std::string target = app / "Lib.dll", other = app / "Other.dll";
    struct Step {
        const char* content;
        bool held;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* landed;   // Lib.dll once the batch file has run
    } cases[] = {
        {"deferred, then replaced at once", {{"1.0.0.1", true}, {"1.0.0.2", false}}, "1.0.0.2"},
        {"deferred twice", {{"1.0.0.1", true}, {"1.0.0.2", true}}, "1.0.0.2"},
        {"deferred, at once, deferred", {{"1.0.0.1", true}, {"1.0.0.2", false}, {"1.0.0.3", true}}, "1.0.0.3"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteText(target, "1.0.0.0"));
        ::DeleteFileA(action.preprocessBatPath.c_str());
        // A pending line of another target stays as it is.
        const std::string otherStaged = action.tempDir + "other.tmp";
        ASSERT_TRUE(WriteText(otherStaged, "other"));
        ASSERT_TRUE(ReplaceFile(action, otherStaged, other));
        const std::string otherLine = ReadText(action.preprocessBatPath);
        int n = 0;
        for (const Step& step : c.steps) {
            const std::string staged = action.tempDir + "av" + std::to_string(++n) + ".tmp";
            ASSERT_TRUE(WriteText(staged, step.content));
            raii::FileHandle hold;
            if (step.held)
                hold.reset(::CreateFileA(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_EQ(static_cast<bool>(hold), step.held) << c.what;
            EXPECT_TRUE(ReplaceFile(action, staged, target)) << c.what << " " << step.content;
        }
        // One line of Lib.dll at most, the newest file's; the staged copies
        // of the older ones are gone.
        const std::string batch = ReadText(action.preprocessBatPath);
        EXPECT_EQ(batch.compare(0, otherLine.size(), otherLine), 0) << c.what << "\n" << batch;
        const bool lastHeld = c.steps.back().held;
        EXPECT_EQ(batch.size() > otherLine.size(), lastHeld) << c.what << "\n" << batch;
        std::vector<std::string> staged = ListFolder(app / "Temp");
        EXPECT_EQ(staged.size(), lastHeld ? 3u : 2u) << c.what;   // Preprocess.bat, other.tmp (and the newest)
        std::string command;
        ASSERT_TRUE(BuildBatchCommand(action.preprocessBatPath, command));
        ASSERT_TRUE(RunProcess(command, "", true, true, 120000));
        EXPECT_EQ(ReadText(target), c.landed) << c.what;
        EXPECT_EQ(ReadText(other), "other") << c.what;
        ::DeleteFileA(other.c_str());
    }
}

TEST(EngineActions, AnOlderEnginesPendingLineIsOvertakenToo)
{
    // An older engine wrote "Preprocess.bat" in the ANSI code page: in a
    // program folder named outside ASCII its pending line of the target is
    // still found, removed with its staged file when a newer file replaces
    // the target at once (by a name that differs in letter case only), and
    // the lines kept are in the OEM form.
    AppFolder app("olderline", "Orvane S\xe9" "cu");
    Win32ScriptEnvironment env;
    RLV_Action action(env);
    const std::string target = app / "Caf\xe9.dll", other = app / "Other.dll";
    const std::string older = action.tempDir + "av1.tmp", otherStaged = action.tempDir + "av2.tmp";
    ASSERT_TRUE(WriteText(target, "1.0.0.0"));
    ASSERT_TRUE(WriteText(older, "1.0.0.1"));
    ASSERT_TRUE(WriteText(otherStaged, "other"));
    const std::string otherAnsi = "MOVE /Y \"" + otherStaged + "\" \"" + other + "\"";
    ASSERT_TRUE(WriteText(action.preprocessBatPath,
                          "MOVE /Y \"" + older + "\" \"" + target + "\"\r\n" + otherAnsi + "\r\n"));
    const std::string newer = action.tempDir + "av3.tmp";
    ASSERT_TRUE(WriteText(newer, "1.0.0.2"));
    // Named in capitals, the upper-half letter too.
    EXPECT_TRUE(ReplaceFile(action, newer, app / "CAF\xc9.DLL"));
    EXPECT_EQ(ReadText(target), "1.0.0.2");
    EXPECT_FALSE(FileExists(older));
    std::string otherOem;
    ASSERT_TRUE(ToBatchText(otherAnsi, otherOem));
    EXPECT_EQ(ReadText(action.preprocessBatPath), otherOem + "\r\n");
}

TEST(EngineActions, ValueWriters)
{
    AppFolder app("writers");
    const std::string ini = app / "values.ini";
    const std::string key = kTestKey;
    EXPECT_TRUE(RunAction("SetIntKeyINI|Sec|Int|-42|" + ini));
    EXPECT_EQ(IniGetString("Sec", "Int", "", ini.c_str()), "-42");
    EXPECT_TRUE(RunAction("SetBoolKeyIni|Sec|Bool|2|" + ini));
    EXPECT_EQ(IniGetString("Sec", "Bool", "", ini.c_str()), "Yes");
    EXPECT_TRUE(RunAction("setboolkeyini|Sec|Off|0|" + ini));
    EXPECT_EQ(IniGetString("Sec", "Off", "", ini.c_str()), "No");
    EXPECT_TRUE(RunAction("SetStringKeyIni|Sec|Text|a b & c|" + ini));
    EXPECT_EQ(IniGetString("Sec", "Text", "", ini.c_str()), "a b & c");

    EXPECT_TRUE(RunAction("SetIntKeyReg|Sub|Int|-2|" + key));
    EXPECT_EQ(RegGetDword("Sub", "Int", 0, kTestKey), 0xFFFFFFFEu);
    EXPECT_TRUE(RunAction("SetBoolKey||Bool|2|" + key));
    EXPECT_EQ(RegGetDword(nullptr, "Bool", 7, kTestKey), 1u);
    EXPECT_TRUE(RunAction("SetIntKey||Big|99999999999|" + key));
    EXPECT_EQ(RegGetDword(nullptr, "Big", 0, kTestKey), 2147483647u);
    EXPECT_TRUE(RunAction("SetStringKey|Sub|Text|hello|" + key));
    EXPECT_EQ(RegGetStdString("Sub", "Text", "", kTestKey), "hello");

    // A file that cannot be written: false.
    EXPECT_FALSE(RunAction("SetIntKeyIni|Sec|Int|1|" + app.Path() + "no such folder\\x.ini"));

    // A line break or a NUL in the section, key or value of an ini write:
    // false and the file unchanged (no section or key of the value's making).
    const std::string before = ReadText(ini);
    const std::string breaks[] = {"\r\n[Injected]\r\nevil=1", "\n[Injected]", "\r[Injected]",
                                  std::string("x\0[Injected]", 12)};
    for (const std::string& b : breaks) {
        for (const char* type : {"SetStringKeyIni", "SetIntKeyIni", "SetBoolKeyIni"}) {
            const std::string lines[] = {std::string(type) + "|Sec|Text|v1" + b + "|" + ini,
                                         std::string(type) + "|Sec|Te" + b + "xt|1|" + ini,
                                         std::string(type) + "|S" + b + "ec|Text|1|" + ini};
            for (const std::string& line : lines)
                EXPECT_FALSE(RunAction(line)) << line;
        }
    }
    EXPECT_EQ(ReadText(ini), before);
    EXPECT_EQ(IniGetString("Injected", "evil", "none", ini.c_str()), "none");
    // Through a variable read from the registry, as a script would do it.
    ASSERT_TRUE(RegSetString("Sub", "Multi", "v1\r\n[Injected]\r\nevil=1", kTestKey));
    EXPECT_EQ(RunScript(app, "[R]\nVar=$M$|GetStringKeyReg|Sub|Multi||" + key +
                                 "\nAction=SetStringKeyIni|Sec|Text|$M$|" + ini + "\n"), 0);
    EXPECT_EQ(ReadText(ini), before);
    // Unknown types and restart without "self" do nothing.
    bool stop = true;
    EXPECT_FALSE(RunAction("SetDwordKey|Sec|Int|1|" + ini, &stop));
    EXPECT_FALSE(stop);
    EXPECT_FALSE(RunAction("restart|now", &stop));
    EXPECT_FALSE(stop);
    EXPECT_FALSE(FileExists(app / "Restart.bat"));
    ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, kTestKey);
}

TEST(EngineActions, CustomLibraries)
{
    AppFolder app("custom");
    ASSERT_TRUE(::CopyFileA(FixturePath("custom.signed.dll").c_str(), (app / "Custom.dll").c_str(), FALSE));
    ASSERT_TRUE(::CopyFileA(FixturePath("custom.impostor.dll").c_str(), (app / "Impostor.dll").c_str(), FALSE));
    ASSERT_TRUE(::CopyFileA(FixturePath("custom.unsigned.dll").c_str(), (app / "Unsigned.dll").c_str(), FALSE));
    const std::string calls = app / "Custom.dll.calls";
    struct Case {
        std::string line;
        bool result;
        const char* recorded;  // the calls record afterwards
    } cases[] = {
        {"custom|Custom.dll|", true, "DoCustomAction\r\n"},
        {"custom|" + app.Path() + "Custom.dll|FailingAction", false, "FailingAction\r\n"},
        {"custom|Custom.dll|NoSuchExport", false, ""},
        // p2 left out: p1's text is the entry point's name.
        {"custom|Custom.dll", false, ""},
        {"custom|Impostor.dll|", false, ""},
        {"custom|Unsigned.dll|", false, ""},
        {"custom|Missing.dll|", false, ""},
    };
    for (const Case& c : cases) {
        ::DeleteFileA(calls.c_str());
        EXPECT_EQ(RunAction(c.line), c.result) << c.line;
        EXPECT_EQ(ReadText(calls), c.recorded) << c.line;
    }
    EXPECT_TRUE(ReadText(app / "Impostor.dll.calls").empty());
    EXPECT_TRUE(ReadText(app / "Unsigned.dll.calls").empty());
    // The refused libraries were never loaded; the signed one was.
    EXPECT_FALSE(FileExists(app / "Impostor.dll.loads"));
    EXPECT_FALSE(FileExists(app / "Unsigned.dll.loads"));
    EXPECT_FALSE(ReadText(app / "Custom.dll.loads").empty());

    // A signed library of the same name on the search path (the current
    // folder) is not loaded for a name missing from the program folder.
    const std::string other = app.Scratch() + "\\elsewhere";
    CreateDirectoryTree(other);
    ASSERT_TRUE(::CopyFileA(FixturePath("custom.signed.dll").c_str(), (other + "\\Helper.dll").c_str(), FALSE));
    char saved[MAX_PATH];
    ::GetCurrentDirectoryA(MAX_PATH, saved);
    ::SetCurrentDirectoryA(other.c_str());
    EXPECT_FALSE(RunAction("custom|Helper.dll|"));
    ::SetCurrentDirectoryA(saved);
    EXPECT_FALSE(FileExists(other + "\\Helper.dll.calls"));
    EXPECT_FALSE(FileExists(other + "\\Helper.dll.loads"));
}

TEST(EngineActions, RestartBatchFileAndStopRequest)
{
    AppFolder app("restart", "c av");
    CreateDirectoryTree(app / "Temp");
    struct Case {
        bool window;
        bool visible;
        bool preprocess;
        std::string line;
    } cases[] = {
        {true, false, true,
         "\"" + app.Path() + "Kestrow.exe\" /app=qmpelvaror /action=start /param=\"/q /n\" /pre=\"" + app.Path() +
             "Temp\\Preprocess.bat\"\r\n"},
        {true, true, false, "\"" + app.Path() + "Kestrow.exe\" /app=qmpelvaror /action=start /param=\"/q\"\r\n"},
        {false, false, false, "\"" + app.Path() + "Kestrow.exe\" /app=qmpelvaror /action=start /param=\"/q /n\"\r\n"},
    };
    // The batch file of one case is run by a command interpreter that is not
    // waited for, and which reads the file again between its lines: the next
    // case starts once that interpreter has ended (bounded).
    auto waitForBatchReleased = [&] {
        const std::string left = doubles::WaitForChildProcesses("cmd.exe", 60000);
        ASSERT_EQ(left, "") << "the interpreter of the previous case's \"Restart.bat\"";
    };
    for (const Case& c : cases) {
        waitForBatchReleased();
        HWND window = c.window ? MakeWindow(c.visible) : nullptr;
        Win32ScriptEnvironment env;
        EngineState().window = window;
        if (c.preprocess)
            WriteText(app / "Temp\\Preprocess.bat", "MOVE /Y \"a\" \"b\"\r\n");
        else
            ::DeleteFileA((app / "Temp\\Preprocess.bat").c_str());
        bool stop = false;
        EXPECT_TRUE(RunAction("RESTART|SELF", &stop));
        EXPECT_TRUE(stop);
        EXPECT_EQ(ReadText(app / "Restart.bat"), c.line);
        if (window) {
            EXPECT_TRUE(StopRequestQueued(window));
            ::DestroyWindow(window);
        }
    }
    // A dead window gets nothing, and the run still stops.
    waitForBatchReleased();
    HWND dead = MakeWindow(true);
    ::DestroyWindow(dead);
    EngineState().window = dead;
    bool stop = false;
    EXPECT_TRUE(RunAction("restart|self", &stop));
    EXPECT_TRUE(stop);

    // An unwritable "Restart.bat" (a folder of that name, in a folder of its
    // own: the interpreter may still read the last one): false, the run goes on.
    AppFolder locked("restart-locked", "c av");
    ASSERT_TRUE(::CreateDirectoryA((locked / "Restart.bat").c_str(), nullptr));
    HWND window = MakeWindow(true);
    EngineState().window = window;
    stop = true;
    EXPECT_FALSE(RunAction("restart|self", &stop));
    EXPECT_FALSE(stop);
    EXPECT_FALSE(StopRequestQueued(window));
    const std::string out = locked / "out.ini";
    EXPECT_EQ(RunScript(locked, "[R]\nAction=restart|self\nAction=SetIntKeyIni|S|after|1|" + out + "\n", window), 0);
    EXPECT_EQ(IniGetInt("S", "after", 0, out.c_str()), 1);
    ::DestroyWindow(window);
    EngineState().window = nullptr;
}

TEST(EngineActions, DeferredMovesAccumulateAndRunThroughTheInterpreter)
{
    struct Case {
        const char* leaf;
        bool quotable;
    } cases[] = {
        {"Program Files (x86)\\A & B", true},
        {"caret^folder (1)", true},
        {"100%\\x", false},
    };
    for (const Case& c : cases) {
        AppFolder app("defer", c.leaf);
        Win32ScriptEnvironment env;
        RLV_Action action(env);
        const std::string staged1 = action.tempDir + "av1.tmp";
        const std::string staged2 = action.tempDir + "av2.tmp";
        WriteText(staged1, "one");
        WriteText(staged2, "two");
        // Neither target exists yet: both are deferred, each with its line.
        EXPECT_EQ(ReplaceFile(action, staged1, app / "One & (x86).dll"), c.quotable) << c.leaf;
        EXPECT_EQ(ReplaceFile(action, staged2, app / "Two ^ x.dat"), c.quotable) << c.leaf;
        if (!c.quotable) {
            EXPECT_FALSE(FileExists(action.preprocessBatPath));
            EXPECT_FALSE(FileExists(staged1));   // nothing left behind
            continue;
        }
        EXPECT_EQ(ReadText(action.preprocessBatPath),
                  "MOVE /Y \"" + staged1 + "\" \"" + app.Path() + "One & (x86).dll\"\r\n" + "MOVE /Y \"" + staged2 +
                      "\" \"" + app.Path() + "Two ^ x.dat\"\r\n");
        std::string command;
        ASSERT_TRUE(BuildBatchCommand(action.preprocessBatPath, command));
        ASSERT_TRUE(RunProcess(command, "", true, true));
        EXPECT_EQ(ReadText(app / "One & (x86).dll"), "one") << c.leaf;
        EXPECT_EQ(ReadText(app / "Two ^ x.dat"), "two") << c.leaf;
        EXPECT_FALSE(FileExists(staged1));

        // An existing target that is not held is replaced at once.
        WriteText(staged1, "three");
        EXPECT_TRUE(ReplaceFile(action, staged1, app / "Two ^ x.dat"));
        EXPECT_EQ(ReadText(app / "Two ^ x.dat"), "three");
    }
}

namespace {

// A small deterministic generator for the tables of generated names.
struct NameGenerator {
    uint32_t state;
    explicit NameGenerator(uint32_t seed) : state(seed) {}
    uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    template <std::size_t N>
    const char* Pick(const char* const (&pieces)[N])
    {
        return pieces[Next() % N];
    }
};

// The platform's own view: is the name, as the last component of a path, a
// device (the list is the platform's, not a copy of the code's)?
bool IsDeviceComponent(const std::string& folder, const std::string& c)
{
    typedef ULONG(WINAPI * IsDosDevice)(const wchar_t*);
    static IsDosDevice isDevice = reinterpret_cast<IsDosDevice>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "RtlIsDosDeviceName_U")));
    wchar_t wide[MAX_PATH * 2];
    if (!isDevice || !::MultiByteToWideChar(CP_ACP, 0, (folder + c).c_str(), -1, wide, MAX_PATH * 2)) {
        ADD_FAILURE() << "no device check for " << c;
        return true;
    }
    return isDevice(wide) != 0;
}

// Where the platform ends up for the path: the final path of its deepest
// existing part (every link followed) followed by the rest of the name.
std::wstring PlatformPath(const std::string& path)
{
    std::string existing = path, rest;
    while (::GetFileAttributesA(existing.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const std::size_t slash = existing.find_last_of('\\');
        if (slash == std::string::npos)
            return L"";
        rest = existing.substr(slash) + rest;
        existing.erase(slash);
    }
    raii::FileHandle h(::CreateFileA(existing.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    wchar_t final[MAX_PATH * 2];
    const DWORD n = h ? ::GetFinalPathNameByHandleW(h.get(), final, MAX_PATH * 2, 0) : 0;
    wchar_t wideRest[MAX_PATH * 2] = L"";
    ::MultiByteToWideChar(CP_ACP, 0, rest.c_str(), -1, wideRest, MAX_PATH * 2);
    return n ? std::wstring(final, n) + wideRest : std::wstring();
}

} // namespace

TEST(EngineActions, GeneratedNamesResolveInsideTheProgramFolderOrNotAtAll)
{
    AppFolder app("generated");
    // Links inside the folder (one to outside it, one nested to inside it):
    // no accepted name may pass through either.
    ASSERT_TRUE(CreateDirectoryTree(app.Scratch() + "\\outside"));
    ASSERT_TRUE(CreateDirectoryTree(app / "real"));
    ASSERT_TRUE(MakeLink(app / "link", app.Scratch() + "\\outside"));
    ASSERT_TRUE(MakeLink(app / "real\\inner", app / "real"));
    Win32ScriptEnvironment env;
    RLV_Action action(env);
    const std::string base = app.Path();
    const std::wstring baseFinal = PlatformPath(base.substr(0, base.size() - 1));
    ASSERT_FALSE(baseFinal.empty());
    // Pieces a hostile or careless script may use, and plain ones.
    static const char* const hostile[] = {
        "..", ".", "\\", "/", "\\\\", ":", "C:", "c:\\", "CON", "nul", "com1", "LPT9.txt", "aux ", "x.", "x ",
        "~1", "%", "&", "^", "(x86)", "\"", "*", "?", "<", ">", "|", "\t", "\r", "\n", "\x7F", "\xE9", "::$DATA",
        "\\\\?\\", "\\\\.\\", "..\\..", "a", "b.dll", " ", "Temp", "sub", "x", "COM10", "console", "link",
        "link\\", "\\link", "real\\inner", "CONOUT$", "COM\xb9", "LPT\xb2"};
    static const char* const plain[] = {"a", "b.dll", "Sub", "x y", "v1.2", "(x86)", "A & B", "c^d", "e!f",
                                        "~tmp", "name.with.dots", "COM10", "console", "\xE9t\xE9"};
    NameGenerator gen(19);
    int accepted = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string name;
        const bool plainOnly = i % 4 == 0;
        const int parts = 1 + static_cast<int>(gen.Next() % 6);
        if (!plainOnly && gen.Next() % 8 == 0)
            name = base;   // the program folder's own absolute form
        for (int p = 0; p < parts; ++p) {
            if (plainOnly) {
                if (p > 0)
                    name += (gen.Next() % 2) ? "\\" : "/";
                name += gen.Pick(plain);
            } else {
                name += gen.Pick(hostile);
            }
        }
        std::string full;
        const bool ok = ResolveInsideAppDir(action, name, full);
        if (plainOnly) {
            EXPECT_TRUE(ok) << "a plain name refused: " << name;
        }
        if (!ok) {
            EXPECT_EQ(full, "") << name;
            continue;
        }
        ++accepted;
        // Inside the folder, already in its full form (nothing for the
        // platform to fold: no ".", "..", trailing dots or blanks), short
        // enough, and no component a device, a stream or a wildcard.
        ASSERT_GT(full.size(), base.size()) << name;
        EXPECT_EQ(full.compare(0, base.size(), base), 0) << name << " -> " << full;
        EXPECT_LT(full.size(), static_cast<std::size_t>(MAX_PATH)) << name;
        char canonical[MAX_PATH * 2];
        const DWORD n = ::GetFullPathNameA(full.c_str(), sizeof canonical, canonical, nullptr);
        EXPECT_EQ(std::string(canonical, n), full) << name;
        const std::string rest = full.substr(base.size());
        EXPECT_EQ(rest.find_first_of(":*?\"<>|/"), std::string::npos) << name << " -> " << full;
        // Where the platform really goes: inside the folder, never through a link.
        const std::wstring reached = PlatformPath(full);
        EXPECT_TRUE(reached.size() > baseFinal.size() && SameFileName(reached.substr(0, baseFinal.size()), baseFinal) &&
                    reached[baseFinal.size()] == L'\\')
            << name << " -> " << full;
        EXPECT_EQ(reached.size(), baseFinal.size() + 1 + rest.size()) << name << " -> " << full;
        std::size_t start = 0;
        while (start <= rest.size()) {
            std::size_t end = rest.find('\\', start);
            if (end == std::string::npos)
                end = rest.size();
            const std::string part = rest.substr(start, end - start);
            EXPECT_FALSE(part.empty() || part == "." || part == ".." || IsDeviceComponent(base, part))
                << name << " -> " << full;
            for (char c : part)
                EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << name;
            start = end + 1;
        }
    }
    // The table tried both sides.
    EXPECT_GT(accepted, 1000);
    EXPECT_TRUE(RemoveLink(app / "link"));
    EXPECT_TRUE(RemoveLink(app / "real\\inner"));
}

TEST(EngineActions, DeferredMovesInGeneratedBatchHostileFolders)
{
    // Folder and file names of every character a name may hold that means
    // something to the command interpreter ("%" aside, which is refused), and
    // letters outside ASCII, which the interpreter reads in the OEM code page.
    static const char* const pieces[] = {"a", "B", "7", " ", "&", "^", "(", ")", "!", ",", ";", "=", "'",
                                         "+", "[", "]", "{", "}", "@", "#", "$", "~", "-", "_", "(x86)",
                                         // The upper half of the code pages (each with an OEM form).
                                         "\xe9", "\xc5", "\xfc", "\xdf", "\xf1", "\xe7", "\xa3", "\xbd"};
    NameGenerator gen(1919);
    auto generate = [&](int length) {
        std::string s = "n";
        for (int i = 0; i < length; ++i)
            s += gen.Pick(pieces);
        return s + "z";   // never a trailing blank
    };
    for (int i = 0; i < 8; ++i) {
        const std::string leaf = generate(6) + "\\" + generate(4);
        AppFolder app("hostile" + std::to_string(i), leaf);
        Win32ScriptEnvironment env;
        RLV_Action action(env);
        const std::string staged = action.tempDir + "av" + std::to_string(i) + ".tmp";
        const std::string target = app / (generate(5) + ".dll");
        ASSERT_TRUE(WriteText(staged, "content " + leaf));
        ASSERT_TRUE(ReplaceFile(action, staged, target)) << leaf;
        std::string command;
        ASSERT_TRUE(BuildBatchCommand(action.preprocessBatPath, command)) << leaf;
        ASSERT_TRUE(RunProcess(command, "", true, true, 120000)) << command;
        EXPECT_EQ(ReadText(target), "content " + leaf) << command;
        EXPECT_FALSE(FileExists(staged)) << command;
    }
}
