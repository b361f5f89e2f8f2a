// One definitions download two ways, from the same loopback update server
// into the same scratch layout:
//   updater  Pelvaro.exe /q: the whole quiet run, its event callback posting
//            progress, sending status texts and writing both logs;
//   bare     this program started with --bare: it loads the same UpdSdk.dll,
//            initialises it with a callback that only answers 1 and calls
//            DoDownload once.
// Each is its own process started afresh. What counts is the time spent
// inside DoDownload as the SDK's stand-in records it ("return DoDownload 0
// us=N"), so the updater's start, settings, definition values and report stay
// out of the figure. The definition set is many small files and one large one.
// After one unmeasured warm-up run of each, the rounds alternate which of the
// two goes first; the figures are the medians of the rounds (the best round
// is shown too), and the ratio updater / bare of the throughput, the median
// of the rounds' ratios, comes last.
//
// A second figure is the cost of the whole quiet run, start to exit, with the
// host's "siftix.ini" grown to many sections (the updater writes the four
// definition values into it and reads the report's settings from it):
// against the bare driver's process, start to exit, plus four plain profile
// puts of the same values into a copy of the same file, timed here. That
// ratio (reference / updater, the median of the rounds') comes last.
//
// Usage: update_bench.exe [rounds [small files [small bytes [large bytes [ini sections]]]]]
// (defaults 5, 300, 4096, 16 MB, 5000). Needs SUITE_PYTHON3 and SUITE_UPDATE_SERVER
// (the Unix paths of python3 and update_server.py), as the tests have them.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DoubleRecord.h"
#include "LoopbackServer.h"
#include "UpdSdkControl.h"
#include "UpdaterSdkApi.h"
#include "road_support.h"
#include "test_support.h"

namespace {

const char kRoot[] = "C:\\pelvaro-bench";
const char kCommon[] = "C:\\pelvaro-bench\\common";   // CommonFilesPath and the SDK's data folder

int __cdecl OnlyGoOn(int, const UpdaterSdkEvent*) { return 1; }

// The bare driver: one initialisation, one download, the end of the session.
int RunBare(const char* sdk, const char* settings, const char* dataFolder)
{
    HMODULE lib = ::LoadLibraryA(sdk);
    if (!lib) {
        std::printf("bare: %s does not load (%lu)\n", sdk, ::GetLastError());
        return 3;
    }
    auto init = reinterpret_cast<PFN_UpdSdkInitializeExA>(reinterpret_cast<void*>(::GetProcAddress(lib, "InitializeExA")));
    auto download = reinterpret_cast<PFN_UpdSdkDoDownload>(reinterpret_cast<void*>(::GetProcAddress(lib, "DoDownload")));
    auto uninit = reinterpret_cast<PFN_UpdSdkUninitialize>(reinterpret_cast<void*>(::GetProcAddress(lib, "Uninitialize")));
    int rc = 4;
    if (init && download && uninit && init(0, settings, OnlyGoOn, dataFolder, 1) >= 0) {
        LONG code = download();
        uninit();
        rc = code == 0 ? 0 : 5;
    }
    ::FreeLibrary(lib);
    return rc;
}

bool Fail(const std::string& why)
{
    std::printf("update bench: %s\n", why.c_str());
    return false;
}

// The old definitions, as before every run.
void ResetBases()
{
    const std::string bases = std::string(kCommon) + "\\bases";
    RemoveTree(bases);
    MakeFolders(bases);
    WriteBytes(bases + "\\kavbase.ini", "[Bases]\r\nRecords=12\r\nYear=2026\r\nMonth=1\r\nDay=2\r\n");
    ::DeleteFileA((std::string(kCommon) + "\\newupd.lst").c_str());
}

struct Run {
    double wallUs = 0;      // the process, start to exit
    double us = 0;          // inside DoDownload
    size_t downloaded = 0;  // action events 104
    size_t events = 0;      // every event the SDK sent
};

// Reads the stand-in's record of one run: the DoDownload time and its events.
bool ReadRecord(const std::string& path, Run& run)
{
    bool done = false;
    for (const std::string& line : doubles::ReadRecordLines(path)) {
        std::vector<std::string> f = SplitTabs(line);
        if (f.size() >= 4 && f[0] == "return" && f[1] == "DoDownload") {
            if (f[2] != "0")
                return Fail("DoDownload answered " + f[2]);
            run.us = std::atof(f[3].c_str() + (f[3].compare(0, 3, "us=") == 0 ? 3 : 0));
            done = true;
        } else if (f.size() >= 3 && f[0] == "event") {
            ++run.events;
            run.downloaded += f[1] == "3" && f[2] == "104";
        }
    }
    return done || Fail("no DoDownload in " + path);
}

// "" when bases\ holds the whole set, else the first file that differs.
std::string FirstOld(const DefinitionSet& defs)
{
    for (const DefinitionFile& f : defs.files)
        if (ReadAll(std::string(kCommon) + "\\bases\\" + f.name) != f.data)
            return f.name;
    return std::string();
}

bool Measure(bool updater, const DefinitionSet& defs, int number, Run& run)
{
    run = Run();
    ResetBases();
    const std::string record = std::string(kRoot) + "\\record-" + (updater ? "updater-" : "bare-") +
                               std::to_string(number) + ".txt";
    ::DeleteFileA(record.c_str());
    ::SetEnvironmentVariableA(UPDSDK_RECORD_VARIABLE, record.c_str());
    LARGE_INTEGER frequency, begin, end;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&begin);
    Child c = updater ? StartPelvaro("/q")
                      : StartChild(SelfPath(), std::string("--bare \"") + kCommon + "\\UpdSdk.dll\" \"" + kCommon +
                                                   "\\pelvaror.xml\" \"" + kCommon + "\\\\\"");
    int rc = c.WaitExit(600000);
    ::QueryPerformanceCounter(&end);
    run.wallUs = (end.QuadPart - begin.QuadPart) * 1e6 / frequency.QuadPart;
    ::SetEnvironmentVariableA(UPDSDK_RECORD_VARIABLE, nullptr);
    if (rc != 0) {
        c.Kill();
        return Fail(std::string(updater ? "Pelvaro.exe /q" : "the bare driver") + " ended with " + std::to_string(rc));
    }
    if (!ReadRecord(record, run))
        return false;
    if (run.downloaded != defs.files.size())
        return Fail(std::to_string(run.downloaded) + " files of " + std::to_string(defs.files.size()) + " downloaded");
    std::string old = FirstOld(defs);
    if (!old.empty())
        return Fail(old + " was not installed");
    return true;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void PrintFigures(const char* name, const std::vector<double>& us, size_t files, double megabytes)
{
    double median = Median(us), best = *std::min_element(us.begin(), us.end());
    std::printf("%-30s median %9.0f us: %8.1f files/s %7.2f MB/s   (best %9.0f us: %8.1f files/s %7.2f MB/s)\n", name,
                median, files * 1e6 / median, megabytes * 1e6 / median, best, files * 1e6 / best,
                megabytes * 1e6 / best);
}

// The host's settings file of the layout with that many sections of its own
// added (about 17 bytes each), the report's settings and the old values kept.
std::string HostIni()
{
    return std::string(kRoot) + "\\qm\\app\\siftix.ini";
}

std::string GrownHostIni(int sections)
{
    std::string text = "[Administrators]\r\nAdmin1=postmaster@example.org\r\n"
                       "[VirusScanner]\r\nEngineVersion=0\r\nEngineDate=0\r\nDBCount=0\r\nDBLastUpdate=0\r\n";
    for (int i = 0; i < sections; ++i)
        text += "[S" + std::to_string(i) + "]\r\nK=v" + std::to_string(i) + "\r\n";
    return text;
}

// The reference's own part: four plain profile puts of the definition
// values into a copy of the grown file, as the platform makes them.
double PlainPutsUs(const std::string& grown)
{
    const std::string copy = std::string(kRoot) + "\\plain-siftix.ini";
    WriteBytes(copy, grown);
    const char* const names[] = {"EngineVersion", "EngineDate", "DBCount", "DBLastUpdate"};
    const char* const values[] = {"8.3.4.4", "N/A", "2500", "12/15/2026"};
    LARGE_INTEGER frequency, begin, end;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&begin);
    for (int i = 0; i < 4; ++i)
        ::WritePrivateProfileStringA("VirusScanner", names[i], values[i], copy.c_str());
    ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, copy.c_str());
    ::QueryPerformanceCounter(&end);
    ::DeleteFileA(copy.c_str());
    return (end.QuadPart - begin.QuadPart) * 1e6 / frequency.QuadPart;
}

int RunBench(int rounds, int smallFiles, size_t smallBytes, size_t largeBytes, int iniSections)
{
    const std::string failed = MakeUpdateLayout(kRoot, 0, 4096);
    if (!failed.empty())
        return Fail(failed), 1;
    DefinitionSet defs = DefinitionSet::Many(smallFiles, smallBytes, largeBytes);
    size_t bytes = 0;
    for (const DefinitionFile& f : defs.files)
        bytes += f.data.size();
    const double megabytes = bytes / (1024.0 * 1024.0);

    loopback::LoopbackServer server;
    loopback::ServerOptions o;
    o.root = std::string(kRoot) + "\\srv";
    o.lifetimeSeconds = 3600;
    defs.WriteSource(o.root + "\\AntiVirus\\Updates");
    if (!server.Start(o))
        return Fail("the update server did not start: " + server.Error()), 1;
    WriteSdkSettings(std::string(kCommon) + "\\pelvaror.xml", {server.BaseUrl() + "/AntiVirus/Updates/"});

    const std::string grown = GrownHostIni(iniSections);
    WriteBytes(HostIni(), grown);
    std::printf("update bench: %zu files (%d x %zu bytes, 1 x %zu bytes and the 3 of the base set), %.2f MB;\n"
                "  %d rounds after a warm-up run of each, alternating which goes first; time inside DoDownload;\n"
                "  the host's siftix.ini of %d sections (%zu bytes) for the whole quiet run\n",
                defs.files.size(), smallFiles, smallBytes, largeBytes, megabytes, rounds, iniSections, grown.size());
    std::fflush(stdout);
    Run warm;
    if (!Measure(true, defs, 0, warm) || !Measure(false, defs, 0, warm))
        return 1;
    std::vector<double> upd, bare, ratios, updWall, refWall, wallRatios;
    size_t updEvents = 0, bareEvents = 0;
    for (int r = 1; r <= rounds; ++r) {
        Run a, b;
        WriteBytes(HostIni(), grown);
        bool updaterFirst = r % 2 == 1;
        if (updaterFirst ? !Measure(true, defs, r, a) || !Measure(false, defs, r, b)
                         : !Measure(false, defs, r, b) || !Measure(true, defs, r, a))
            return 1;
        upd.push_back(a.us);
        bare.push_back(b.us);
        ratios.push_back(b.us / a.us);
        const double reference = b.wallUs + PlainPutsUs(grown);
        updWall.push_back(a.wallUs);
        refWall.push_back(reference);
        wallRatios.push_back(reference / a.wallUs);
        updEvents = a.events;
        bareEvents = b.events;
        std::printf("  round %d (%s first): updater %9.0f us, bare %9.0f us, ratio %.3f;"
                    " whole run: updater %10.0f us, reference %10.0f us, ratio %.3f\n", r,
                    updaterFirst ? "updater" : "bare", a.us, b.us, b.us / a.us, a.wallUs, reference,
                    reference / a.wallUs);
        std::fflush(stdout);
    }
    server.Stop();
    std::printf("events per run: updater %zu, bare %zu\n", updEvents, bareEvents);
    PrintFigures("updater (Pelvaro.exe /q):", upd, defs.files.size(), megabytes);
    PrintFigures("bare driver (answers 1):", bare, defs.files.size(), megabytes);
    double ratio = Median(ratios);
    std::printf("ratio updater / bare (throughput, median of the rounds): %.3f (goal at least 0.9: %s)\n", ratio,
                ratio >= 0.9 ? "met" : "NOT met");
    std::printf("whole quiet run with siftix.ini of %d sections: updater median %.0f us, reference (bare driver's"
                " run + 4 plain profile puts) median %.0f us\n",
                iniSections, Median(updWall), Median(refWall));
    std::printf("ratio reference / updater (whole quiet run, median of the rounds): %.3f\n", Median(wallRatios));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--bare")
        return RunBare(argv[2], argv[3], argv[4]);
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    int smallFiles = argc > 2 ? std::atoi(argv[2]) : 300;
    size_t smallBytes = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 4096;
    size_t largeBytes = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 16u << 20;
    int iniSections = argc > 5 ? std::atoi(argv[5]) : 5000;
    if (rounds < 1 || smallFiles < 0 || iniSections < 0) {
        std::printf("usage: update_bench.exe [rounds [small files [small bytes [large bytes [ini sections]]]]]\n");
        return 2;
    }
    return RunBench(rounds, smallFiles, smallBytes, largeBytes, iniSections);
}
