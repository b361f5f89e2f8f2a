// The engine's logic built without any publisher pin (as a release build
// that names none would be): every program, data file and custom library is
// refused, the genuinely signed ones included.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "FileUtil.h"
#include "LoopbackServer.h"
#include "SignatureCheck.h"
#include "UpdateActions.h"

using namespace enginetest;

TEST(NoPins, EveryFileAndLibraryIsRefused)
{
    // The checks themselves.
    for (const char* image : {"custom.signed.dll", "lib-1.0.0.0.signed.dll", "lib-1.0.0.1.signed.dll",
                              "lib-1.0.0.1.impostor.dll", "lib-1.0.0.1.twin.dll", "lib-1.0.0.1.selfmade.dll"}) {
        ASSERT_TRUE(FileExists(FixturePath(image))) << image;
        EXPECT_FALSE(VerifySignedImage(FixturePath(image))) << image;
    }
    EXPECT_FALSE(VerifyDetachedSignature(FixturePath("data.txt"), ReadText(FixturePath("data.txt.p7s"))));
    EXPECT_FALSE(VerifyDetachedSignature(FixturePath("data-impostor.txt"),
                                         ReadText(FixturePath("data-impostor.txt.p7s"))));

    // The downloads: a signed program and a signed data file, as a pinned
    // build installs them (the engine's own tests), are refused here.
    char temp[MAX_PATH];
    ::GetTempPathA(MAX_PATH, temp);
    const std::string www = std::string(temp) + "rlv-nopin-www-" + std::to_string(::GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryTree(www));
    for (const char* f : {"lib-1.0.0.1.signed.dll", "data.txt", "data.txt.p7s"})
        ASSERT_TRUE(::CopyFileA(FixturePath(f).c_str(), (www + "\\" + f).c_str(), FALSE)) << f;
    loopback::LoopbackServer server;
    ASSERT_TRUE(ServeUpdates(server, www));

    AppFolder app("nopins");
    ASSERT_TRUE(::CopyFileA(FixturePath("lib-1.0.0.0.signed.dll").c_str(), (app / "Lib.dll").c_str(), FALSE));
    ASSERT_TRUE(::CopyFileA(FixturePath("custom.signed.dll").c_str(), (app / "Custom.dll").c_str(), FALSE));
    const std::string old = ReadText(app / "Lib.dll");
    const std::string script = "[R]\n"
                               "Action=download_file|http://updates.invalid/lib-1.0.0.1.signed.dll|Lib.dll\n"
                               "Action=download_file|http://updates.invalid/data.txt|data.txt\n"
                               "Action=download_file|http://updates.invalid/lib-1.0.0.1.signed.dll|New.dll\n"
                               "Action=custom|Custom.dll|\n";
    EXPECT_EQ(RunScript(app, script), 0);
    ASSERT_EQ(Reports().size(), 4u);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(Reports()[i].text, "Download file");
        EXPECT_EQ(Reports()[i].flag, 0u) << Reports()[i].detail;
    }
    // The requests were made: the refusal is the signature check's.
    const auto requests = server.WaitForRequests(4);
    EXPECT_GE(requests.size(), 4u);
    EXPECT_TRUE(ReadText(app / "Lib.dll") == old);
    EXPECT_FALSE(FileExists(app / "data.txt"));
    EXPECT_FALSE(FileExists(app / "New.dll"));
    EXPECT_FALSE(FileExists(app / "Temp\\Preprocess.bat"));
    EXPECT_EQ(ListFolder(app.Path() + "Temp"), std::vector<std::string>());
    EXPECT_EQ(ListFolder(DownloadFolder()), std::vector<std::string>());
    // The custom library was never loaded: it records every load (as a copy
    // loaded here shows) and every call of its entry.
    EXPECT_FALSE(FileExists(app / "Custom.dll.loads"));
    EXPECT_FALSE(FileExists(app / "Custom.dll.calls"));
    const std::string copy = app.Scratch() + "\\Copy.dll";
    ASSERT_TRUE(::CopyFileA(FixturePath("custom.signed.dll").c_str(), copy.c_str(), FALSE));
    {
        HMODULE loaded = ::LoadLibraryA(copy.c_str());
        ASSERT_TRUE(loaded);
        ::FreeLibrary(loaded);
    }
    EXPECT_EQ(ReadText(copy + ".loads"), "attach\r\n");
    UseProxy(0);
    server.Stop();
}
