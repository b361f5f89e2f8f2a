// The update road with the real binaries: the caller runs a served script
// while it holds two files; one file is replaced at once, the held ones are
// deferred; values are written, a downloaded custom library is called, an
// impostor-signed file is refused; the restart hands over to Kestrow, which
// moves the staged files and starts the updater.
#include <gtest/gtest.h>


#include "DoubleProcess.h"
#include "DoubleRecord.h"
#include "EngineTestSupport.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "LoopbackServer.h"
#include "Registry.h"
#include "RunProcess.h"

using namespace enginetest;

namespace {

// The key the script writes Before into; it is deleted from HKEY_LOCAL_MACHINE at the end of the
// test.
const char kRoadKey[] = "SOFTWARE\\Orvane Technologies\\RLVRoad";

// Dotted fixed file version, or an empty string when the file has none; parts 1,0 in
// dwFileVersionMS and 0,1 in dwFileVersionLS give 1.0.0.1.
std::string Version(const std::string& path)
{
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
    std::vector<char> data(size ? size : 1);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT n = 0;
    if (!size || !::GetFileVersionInfoA(path.c_str(), 0, size, data.data()) ||
        !::VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &n))
        return "";
    return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) +
           "." + std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
}

// Runs the caller with the served script, hidden, holding the files given
// by the extra arguments; the lines of its record.
std::vector<std::string> RunHiddenCaller(const AppFolder& app, const std::string& script,
                                         const std::vector<std::string>& holds)
{
    const std::string record = app.Scratch() + "\\caller.txt";
    // The hold arguments follow --hidden in pairs, for example --hold-file and the path of the
    // file to keep open.
    std::vector<std::string> args = {"--engine", app / "RLV_Engine.dll", "--script", script, "--record", record,
                                     "--hidden"};
    args.insert(args.end(), holds.begin(), holds.end());
    doubles::ChildProcess caller;
    EXPECT_TRUE(caller.Start("UpdateCaller.exe", args));
    // EXPECT rather than ASSERT, so the record is still returned and compared after a failed start
    // or a timeout of 120 s.
    EXPECT_TRUE(caller.Wait(120000)) << "the caller's end";
    EXPECT_EQ(caller.ExitCode(), 0u);
    return doubles::ReadRecordLines(record);
}

} // namespace

TEST(UpdateRoad, HiddenCallerToRestartedUpdater)
{
    AppFolder app("road");
    const std::string bin = doubles::BinFolder() + "\\";
    // The engine and the restart helper go into the program folder, where Restart.bat looks for
    // the helper.
    for (const char* f : {"RLV_Engine.dll", "Kestrow.exe"})
        ASSERT_TRUE(::CopyFileA((bin + f).c_str(), (app / f).c_str(), FALSE));
    // The recording program is copied under the updater's name, so its start is written to a
    // .cmdline file beside it.
    ASSERT_TRUE(::CopyFileA((bin + "ProgramRecorder.exe").c_str(), (app / "Pelvaro.exe").c_str(), FALSE));
    for (const char* f : {"Free.dll", "Held.dll", "Open.dll"})
        ASSERT_TRUE(::CopyFileA(FixturePath("lib-1.0.0.0.signed.dll").c_str(), (app / f).c_str(), FALSE));
    // An older, unsigned custom library that the download replaces at once.
    ASSERT_TRUE(::CopyFileA(FixturePath("custom.unsigned.dll").c_str(), (app / "Custom.dll").c_str(), FALSE));

    const std::string www = app.Scratch() + "\\www";
    CreateDirectoryTree(www);
    for (const char* f : {"lib-1.0.0.1.signed.dll", "lib-1.0.0.1.impostor.dll", "custom.signed.dll"})
        ASSERT_TRUE(::CopyFileA(FixturePath(f).c_str(), (www + "\\" + f).c_str(), FALSE));
    // Names in the reserved .invalid domain never resolve, so the downloads reach the loopback
    // server only through the proxy that ServeUpdates sets.
    const std::string url = "http://updates.invalid/";
    const std::string ini = app / "road.ini";
    WriteText(www + "\\update.txt",
              "[Libraries]\r\n"
              "Var=$v$|GetFileVersion|" + app.Path() + "Free.dll\r\n"
              "Condition=$v$|string equal|1.0.0.0\r\n"
              "Action=download_file|" + url + "lib-1.0.0.1.signed.dll|Free.dll\r\n"
              "Action=download_file|" + url + "lib-1.0.0.1.signed.dll|Held.dll\r\n"
              "Action=download_file|" + url + "lib-1.0.0.1.signed.dll|Open.dll\r\n"
              "Action=SetStringKey||Before|$v$|" + kRoadKey + "\r\n"
              "Action=SetIntKeyIni|Road|Count|3|" + ini + "\r\n"
              "Action=download_file|" + url + "custom.signed.dll|Custom.dll\r\n"
              "Action=custom|Custom.dll|\r\n"
              "Action=download_file|" + url + "lib-1.0.0.1.impostor.dll|Impostor.dll\r\n"
              "[Restart]\r\n"
              "Action=restart|self\r\n"
              "Action=SetIntKeyIni|Road|After|1|" + ini + "\r\n"
              "[Never]\r\n"
              "Action=SetIntKeyIni|Road|Never|1|" + ini + "\r\n");

    loopback::LoopbackServer server;
    ASSERT_TRUE(ServeUpdates(server, www));

    const std::vector<std::string> lines = RunHiddenCaller(
        app, url + "update.txt", {"--hold-library", app / "Held.dll", "--hold-file", app / "Open.dll"});
    // Status flag 1 for each accepted download and 0 for the impostor; [Never] never reports, as
    // the run stops at the restart.
    const std::vector<std::string> expected = {
        "START\thidden",
        "FETCH\t1",
        "STATUS\tProcessing [Libraries]...\t1\tCriteria met",
        "STATUS\tDownload file\t1\t" + url + "lib-1.0.0.1.signed.dll",
        "STATUS\tDownload file\t1\t" + url + "lib-1.0.0.1.signed.dll",
        "STATUS\tDownload file\t1\t" + url + "lib-1.0.0.1.signed.dll",
        "STATUS\tDownload file\t1\t" + url + "custom.signed.dll",
        "STATUS\tDownload file\t0\t" + url + "lib-1.0.0.1.impostor.dll",
        "STATUS\tProcessing [Restart]...\t1\tCriteria met",
        "RESULT\t-1",
        "STOP",
        "END",
    };
    EXPECT_EQ(lines, expected);
    // At once, and what the run wrote.
    EXPECT_EQ(Version(app / "Free.dll"), "1.0.0.1");
    // Before holds the version read before the downloads, not the new one.
    EXPECT_EQ(RegGetStdString(nullptr, "Before", "", kRoadKey), "1.0.0.0");
    EXPECT_EQ(IniGetInt("Road", "Count", 0, ini.c_str()), 3);
    EXPECT_EQ(IniGetInt("Road", "After", 0, ini.c_str()), 0);
    EXPECT_EQ(IniGetInt("Road", "Never", 0, ini.c_str()), 0);
    // The signed custom library replaced the unsigned one at once, and its entry was called once.
    EXPECT_EQ(ReadText(app / "Custom.dll.calls"), "DoCustomAction\r\n");
    EXPECT_FALSE(FileExists(app / "Impostor.dll"));
    // Restart.bat starts the helper with Preprocess.bat in Temp as /pre; both paths are quoted
    // because the program folder holds blanks and an ampersand.
    EXPECT_EQ(ReadText(app / "Restart.bat"), "\"" + app.Path() + "Kestrow.exe\" /app=qmpelvaror /action=start /param=\"/q /n\" /pre=\"" +
                                                 app.Path() + "Temp\\Preprocess.bat\"\r\n");

    // Kestrow: the staged files move, the batch file goes, the updater starts.
    const std::string started = app / "Pelvaro.exe.cmdline";
    // The helper starts the updater, so this waits up to 60 s until the recorded command line ends
    // in a newline.
    ASSERT_TRUE(doubles::WaitUntil([&] { return ReadText(started).find('\n') != std::string::npos; }, 60000, 100));
    EXPECT_EQ(ReadText(started), "\"" + app.Path() + "pelvaro.exe\" /q /n\r\n");
    EXPECT_FALSE(FileExists(app / "Temp\\Preprocess.bat"));
    // After the helper has run, Temp is empty and the held files carry the new version.
    EXPECT_TRUE(ListFolder(app.Path() + "Temp").empty());
    EXPECT_EQ(Version(app / "Held.dll"), "1.0.0.1");
    EXPECT_EQ(Version(app / "Open.dll"), "1.0.0.1");

    UseProxy(0);
    // The script's registry key is deleted after the server stops, so later runs start without it.
    server.Stop();
    ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, kRoadKey);
}

TEST(UpdateRoad, ProgramFolderAndNamesOutsideAscii)
{
    // The program folder, a target and a target's folder named with letters
    // of the code pages' upper half: one file replaced at once, one held (so
    // deferred), one new in a new folder; the restart's batch files are in
    // the interpreter's OEM code page, and Kestrow puts every file at the
    // name the script gave and starts the updater again.
    AppFolder app("road-oem", "aud\\S\xe9" "cu \xc5");
    const std::string bin = doubles::BinFolder() + "\\";
    for (const char* f : {"RLV_Engine.dll", "Kestrow.exe"})
        ASSERT_TRUE(::CopyFileA((bin + f).c_str(), (app / f).c_str(), FALSE));
    ASSERT_TRUE(::CopyFileA((bin + "ProgramRecorder.exe").c_str(), (app / "Pelvaro.exe").c_str(), FALSE));
    // Only these two exist beforehand; the third target's folder does not exist until the update
    // makes it.
    for (const char* f : {"Caf\xe9.dll", "Held \xfc.dll"})
        ASSERT_TRUE(::CopyFileA(FixturePath("lib-1.0.0.0.signed.dll").c_str(), (app / f).c_str(), FALSE));
    const std::string www = app.Scratch() + "\\www";
    CreateDirectoryTree(www);
    ASSERT_TRUE(::CopyFileA(FixturePath("lib-1.0.0.1.signed.dll").c_str(), (www + "\\lib.dll").c_str(), FALSE));
    const std::string url = "http://updates.invalid/";
    WriteText(www + "\\update.txt", "[Libraries]\r\n"
                                    "Action=download_file|" + url + "lib.dll|Caf\xe9.dll\r\n"
                                    "Action=download_file|" + url + "lib.dll|Held \xfc.dll\r\n"
                                    "Action=download_file|" + url + "lib.dll|D\xe9p\xf4t\\New \xdf.dll\r\n"
                                    "[Restart]\r\n"
                                    "Action=restart|self\r\n");
    loopback::LoopbackServer server;
    ASSERT_TRUE(ServeUpdates(server, www));

    const std::vector<std::string> expected = {
        "START\thidden",
        "FETCH\t1",
        "STATUS\tProcessing [Libraries]...\t1\tCriteria met",
        "STATUS\tDownload file\t1\t" + url + "lib.dll",
        "STATUS\tDownload file\t1\t" + url + "lib.dll",
        "STATUS\tDownload file\t1\t" + url + "lib.dll",
        "STATUS\tProcessing [Restart]...\t1\tCriteria met",
        "RESULT\t-1",
        "STOP",
        "END",
    };
    // The first target is replaced during the run; the held one and the new one wait for the
    // helper.
    EXPECT_EQ(RunHiddenCaller(app, url + "update.txt", {"--hold-file", app / "Held \xfc.dll"}), expected);
    EXPECT_EQ(Version(app / "Caf\xe9.dll"), "1.0.0.1");
    std::string oemFolder;
    // ToBatchText turns the ANSI path into the OEM text of the batch file; the inequality proves
    // the two differ here, so the next check tells them apart.
    ASSERT_TRUE(ToBatchText(app.Path(), oemFolder));
    EXPECT_NE(oemFolder, app.Path());
    // Restart.bat holds the OEM form, while the updater's command line below is recorded with the
    // ANSI path.
    EXPECT_EQ(ReadText(app / "Restart.bat"), "\"" + oemFolder + "Kestrow.exe\" /app=qmpelvaror /action=start /param=\"/q /n\" /pre=\"" +
                                                 oemFolder + "Temp\\Preprocess.bat\"\r\n");

    const std::string started = app / "Pelvaro.exe.cmdline";
    ASSERT_TRUE(doubles::WaitUntil([&] { return ReadText(started).find('\n') != std::string::npos; }, 60000, 100))
        << "the updater's start by Kestrow";
    EXPECT_EQ(ReadText(started), "\"" + app.Path() + "pelvaro.exe\" /q /n\r\n");
    EXPECT_FALSE(FileExists(app / "Temp\\Preprocess.bat"));
    EXPECT_TRUE(ListFolder(app.Path() + "Temp").empty());
    EXPECT_EQ(Version(app / "Held \xfc.dll"), "1.0.0.1");
    // The new file lands in the folder the script named, which is created on the way.
    EXPECT_EQ(Version(app / "D\xe9p\xf4t\\New \xdf.dll"), "1.0.0.1");

    UseProxy(0);
    // This script writes no registry value, so there is nothing to delete.
    server.Stop();
}
