// Stand-in for the host's content filter: it loads the engine wrapper
// "OrvaneAntiVirus.dll" by path, initialises it once, scans files and buffers
// through it from several threads and reports each result code and detail
// text. Its window "Quillmar's Siftcore" exists while it runs, as the real
// filter's does.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "OrvaneAntiVirus.h"
#include "Raii.h"

namespace doubles {

#define CONTENT_FILTER_WINDOW_CLASS "QuillmarSiftcoreWnd"
// WM_COPYDATA requests to the filter's window; lpData holds the path or the
// text (NUL-terminated or cbData bytes). The answer is the request number
// (above 0) or 0 when the request was refused; the result is recorded as
//   SCAN <number> <file|memory> <object> <result code> <detail text>
#define CONTENT_FILTER_SCAN_FILE   1
#define CONTENT_FILTER_SCAN_MEMORY 2

struct ScanRequest {
    bool memory = false;      // a buffer scan of object, else a file scan of the path object
    std::string object;
};

struct ScanOutcome {
    int code = -1;
    std::string detail;
};

// The engine wrapper, bound by name from the library at a path.
class EngineWrapper {
public:
    EngineWrapper() = default;
    ~EngineWrapper();
    EngineWrapper(const EngineWrapper&) = delete;
    EngineWrapper& operator=(const EngineWrapper&) = delete;

    // Loads the library and resolves the six exports; false with a reason.
    bool Load(const std::string& path, std::string& error);
    // AV_Init once; its result (0 valid scanner, -1 none).
    int Init();
    bool IsValid() const;
    ScanOutcome Scan(const ScanRequest& request, bool fullScan) const;
    // AV_Uninit (when Init ran) and the library freed.
    void Unload();

private:
    raii::Library library_;
    bool initialised_ = false;
    PFN_AV_Init init_ = nullptr;
    PFN_AV_Uninit uninit_ = nullptr;
    PFN_AV_IsValid isValid_ = nullptr;
    PFN_AV_ScanFile scanFile_ = nullptr;
    PFN_AV_ScanMemory scanMemory_ = nullptr;
    PFN_AV_GetVersionInfo versionInfo_ = nullptr;
};

// Runs the requests on up to `threads` threads at once (at most 63); the
// outcomes come back in request order. The calling thread keeps pumping its messages meanwhile.
std::vector<ScanOutcome> RunScans(const EngineWrapper& engine, const std::vector<ScanRequest>& requests,
                                  int threads, bool fullScan);

// One result line: "<file|memory>\t<object>\t<code>\t<detail>" (escaped fields).
std::string FormatOutcome(const ScanRequest& request, const ScanOutcome& outcome);

// The program: see ContentFilterMain.cpp for the command line.
int RunContentFilterProgram(int argc, char** argv);

} // namespace doubles
