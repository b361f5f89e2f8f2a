// Fixture of the tests that drive the real Brenvik.dll through the host's
// stand-in: a scratch host installation, the SDK stand-in's test exports,
// the host's windows, the plug-in loaded by path.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "BrenvikTestSupport.h"
#include "PluginHost.h"

namespace bt {

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads <folder>\Brenvik.dll (default: the bin folder's).
    bool LoadPlugin(const std::string& folder = std::string(), DWORD* loadError = nullptr);
    // Opens the host's windows and calls FlarewatchStartup.
    void Start(int threads = 4);
    void Stop();
    // The lines of the host's main window since the last call.
    std::vector<doubles::WindowLine> MainLines() { return host_.Main().TakeNewLines(); }
    // One message through FlarewatchInline on the first thread window.
    doubles::MessageOutcome Classify(const std::string& messagePath);
    std::vector<doubles::MessageOutcome> ClassifyAll(const std::vector<std::string>& paths);
    // The shared block's first byte (Enable) and fifth (InlineFuncUsesPluginLog), as this test maps it.
    void SetBlockEnable(bool on);

    HostInstall install_;
    AsapSdk sdk_;
    doubles::PluginLibrary plugin_;
    doubles::PluginHost host_;
    bool hostOpen_ = false;
    bool started_ = false;
    std::string records_;
};

// The start-up's and the shut-down's lines as Texts gives them.
inline const std::string kStartingLine = "22001|1|*  Flarewatch Protection engine is starting up...";
inline const std::string kReadyLine = "22001|1|*  Flarewatch Protection engine is ready for use.";
inline const std::string kNotStartedLine = "22001|1|*  Flarewatch Protection engine could not start.";
inline const std::string kShuttingDownLine = "22001|1|*  Flarewatch Protection engine is shutting down...";
inline const std::string kShutDownLine = "22001|1|*  Flarewatch Protection engine has shutdown successfully.";

// Texts of the WM_PLUGIN_DATA lines, "<code>|<wParam>|<text>" each.
std::vector<std::string> Texts(const std::vector<doubles::WindowLine>& lines);

// Copies the plug-in (and, when given, an SDK library) into a fresh folder; returns it.
std::string PluginCopy(const std::string& name, const std::string& sdkPath);

}  // namespace bt
