#include "PluginFixture.h"

#include "Brenvik.h"
#include "DoubleProcess.h"

namespace bt {

void PluginTest::SetUp()
{
    // The test's own name gives each test a scratch installation of its own.
    install_.Create(::testing::UnitTest::GetInstance()->current_test_info()->name());
    install_.SetSetting("Enable", "Yes");
    ASSERT_TRUE(sdk_.Load(BinDir() + "\\asapsdk.dll"));
    sdk_.Reset();
    records_ = doubles::ScratchFolder("records");
}

void PluginTest::TearDown()
{
    // Shutdown must come while the DLL is still loaded and before the host's windows close, hence
    // this order.
    Stop();
    plugin_.Unload();
    if (hostOpen_)
        host_.Close();
    hostOpen_ = false;
    sdk_.Free();
}

bool PluginTest::LoadPlugin(const std::string& folder, DWORD* loadError)
{
    std::string error;
    bool ok = plugin_.Load((folder.empty() ? BinDir() : folder) + "\\Brenvik.dll", error, loadError);
    // A caller that asks for the load error expects failures, so only other callers fail the test
    // here.
    if (!ok && !loadError)
        ADD_FAILURE() << error;
    return ok;
}

void PluginTest::Start(int threads)
{
    if (!hostOpen_) {
        ASSERT_TRUE(host_.Open(records_, threads));
        hostOpen_ = true;
    }
    plugin_.Startup(host_.MainWindow());
    started_ = true;
}

void PluginTest::Stop()
{
    if (started_ && plugin_.Loaded())
        plugin_.Shutdown(host_.MainWindow());
    started_ = false;
}

doubles::MessageOutcome PluginTest::Classify(const std::string& messagePath)
{
    return ClassifyAll({messagePath}).at(0);
}

std::vector<doubles::MessageOutcome> PluginTest::ClassifyAll(const std::vector<std::string>& paths)
{
    return host_.Run(plugin_, paths);
}

void PluginTest::SetBlockEnable(bool on)
{
    // Maps the named shared block and writes its first DWORD; the test fails here if no mapping of
    // that name exists.
    HANDLE mapping = ::OpenFileMappingA(FILE_MAP_WRITE, FALSE, BRENVIK_SHARED_BLOCK_NAME);
    ASSERT_NE(nullptr, mapping);
    auto* block = static_cast<volatile DWORD*>(::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 8));
    ASSERT_NE(nullptr, block);
    *block = on ? 1 : 0;
    ::UnmapViewOfFile(const_cast<DWORD*>(block));
    ::CloseHandle(mapping);
}

std::vector<std::string> Texts(const std::vector<doubles::WindowLine>& lines)
{
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.message == "WM_PLUGIN_DATA")
            out.push_back(std::to_string(l.code) + "|" + std::to_string(l.wParam) + "|" + l.text);
    return out;
}

std::string PluginCopy(const std::string& name, const std::string& sdkPath)
{
    std::string folder = doubles::ScratchFolder(name);
    ::CopyFileA((BinDir() + "\\Brenvik.dll").c_str(), (folder + "\\Brenvik.dll").c_str(), FALSE);
    if (!sdkPath.empty())
        ::CopyFileA(sdkPath.c_str(), (folder + "\\asapsdk.dll").c_str(), FALSE);
    return folder;
}

}  // namespace bt
