// Per-message cost of FlarewatchInline through the real Brenvik.dll, less the
// time the SDK stand-in spends inside itself, with every address list at 10
// and at 10,000 entries (exact addresses, "*@domain" patterns and about 1 %
// with "?", "#" or an inner "*"). Two copies of the plug-in, each with its
// own host installation, are loaded side by side; rounds of the same
// messages (five recipients that no list holds, every tenth with one that an
// exclusion list holds) alternate between them in one run. The host window
// lives on the calling thread and ignores what it gets. Prints microseconds
// per message for both and the ratio (10,000 / 10) last.
//   plugin_bench.exe [rounds [messages per round]]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AsapSdkTesting.h"
#include "Brenvik.h"
#include "Registry.h"

namespace {

// Builds two throwaway host installations that differ only in list length (10 or 10,000 entries
// per list), loads a separate copy of the plug-in DLL from each, and times its inline entry point
// over the same kind of queued messages. Install::Create writes the folders, lists, message and
// control files and registry values, then loads the DLL and resolves its three exports. main calls
// each startup before BindSdk, which can only find an SDK copy already loaded in the process.
// Round takes the SDK's self-reported time off the wall time, and main alternates rounds between
// the two installs, reporting medians, bests and the median per-round ratio.
constexpr const char kHostKey[] = "SOFTWARE\\Orvane Technologies\\Quillmar";

std::string BinDir()
{
    char path[MAX_PATH];
    // n is the length GetModuleFileNameA wrote, so the string holds no trailing zeros.
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of('\\'));
}

void MakeFolders(const std::string& path)
{
    // Starts at index 3 to skip a drive root such as "C:\"; for "C:\a\b\" it creates "C:\a",
    // "C:\a\b", then the same with the trailing backslash, and folders that already exist just
    // make CreateDirectoryA fail, which is ignored.
    for (size_t i = 3; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '\\')
            ::CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
}

void WriteText(const std::string& path, const std::string& text)
{
    // Replaces any earlier contents; open and write failures are not reported.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD w = 0;
    ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &w, nullptr);
    ::CloseHandle(h);
}

// One list entry of n: exact addresses, "*@domain", and every hundredth a wildcard form.
std::string Entry(const char* tag, int i)
{
    const std::string d = std::string(tag) + std::to_string(i % 97) + ".listed.example";
    if (i % 100 == 99) {
        switch ((i / 100) % 3) {
        case 0: return "user#" + std::to_string(i) + "@" + d;
        case 1: return "u?er" + std::to_string(i) + "@" + d;
        default: return "pre*post" + std::to_string(i) + "@" + d;
        }
    }
    // The number goes in front of the domain, so Entry("x", 3) is "*@3x3.listed.example" and each
    // pattern names its own domain.
    if (i % 2)
        return "*@" + std::to_string(i) + d;
    return "user" + std::to_string(i) + "@" + d;
}

struct Install {
    std::string root, app, queue, plugin;
    HMODULE module = nullptr;
    PFN_FlarewatchStartup startup = nullptr;
    PFN_FlarewatchShutdown shutdown = nullptr;
    PFN_FlarewatchInline inlineFn = nullptr;
    PFN_AsapTest_InsideMicroseconds inside = nullptr;
    std::vector<std::string> messages;

    bool Create(const std::string& name, int entries, int messageCount)
    {
        root = "C:\\plugin-bench\\" + name;
        app = root + "\\App\\";
        queue = app + "Queues\\";
        plugin = root + "\\Plugin";
        // All five lists below get the same count of entries, each list with its own tag.
        const std::string rules = root + "\\SpamAssassin\\Rules\\";
        MakeFolders(app);
        MakeFolders(queue);
        MakeFolders(rules);
        MakeFolders(plugin);
        ::CopyFileA((BinDir() + "\\Brenvik.dll").c_str(), (plugin + "\\Brenvik.dll").c_str(), FALSE);
        ::CopyFileA((BinDir() + "\\asapsdk.dll").c_str(), (plugin + "\\asapsdk.dll").c_str(), FALSE);
        WriteText(app + "Plugins.dat", "[Flarewatch Protection]\r\nEnable=Yes\r\n");
        std::string excl, from, traps, white, to;
        for (int i = 0; i < entries; ++i) {
            // Exclusion lines alternate between "to" (even i) and "from" (odd i).
            excl += (i % 2 ? "from " : "to ") + Entry("x", i) + "\r\n";
            from += "whitelist_from " + Entry("f", i) + "\r\n";
            traps += Entry("t", i) + "\r\n";
            white += "whitelist_from " + Entry("w", i) + "\r\n";
            to += "whitelist_to " + Entry("r", i) + "\r\n";
        }
        // The only entry any recipient matches; it is written after all generated entries.
        excl += "to excluded@rcpt.example\r\n";
        WriteText(app + "CfSpamExcludes.dat", excl);
        WriteText(rules + "80_Quillmar_whitelist_from.cf", from);
        WriteText(app + "SpamTraps.dat", traps);
        WriteText(rules + "80_Quillmar_whitelist.cf", white);
        WriteText(rules + "80_Quillmar_whitelist_to.cf", to);
        for (int m = 0; m < messageCount; ++m) {
            const std::string base = queue + "m" + std::to_string(m);
            WriteText(base + ".msg", "Subject: bench\r\n\r\nA clean message body of a few lines.\r\n");
            std::string ctl = "[Parameters]\r\nEnvelopeSender=sender" + std::to_string(m) +
                              "@outside.example\r\nSender=sender@outside.example\r\nRemoteIP=192.0.2.1\r\n"
                              "Message-ID=<" + std::to_string(m) + "@outside.example>\r\n[Recipients]\r\n";
            for (int r = 0; r < 5; ++r) {
                // True for messages 9, 19, 29 and so on, and then only for the fifth recipient.
                const bool excluded = m % 10 == 9 && r == 4;
                ctl += std::to_string(r) + "=" +
                       (excluded ? std::string("excluded@rcpt.example")
                                 : "person" + std::to_string(r) + "@rcpt" + std::to_string(m % 7) + ".example") +
                       "\r\n";
            }
            WriteText(base + ".ctl", ctl);
            // Only the .msg paths are kept; the .ctl beside each is found by the plug-in, not by
            // this code.
            messages.push_back(base + ".msg");
        }
        // Both installs write the same key, so after the second Create it holds the long install's
        // AppPath.
        RegSetString(nullptr, "AppPath", (root + "\\App").c_str(), kHostKey);
        RegSetString(nullptr, "Version", "9.6.0", kHostKey);
        // The two copies have different paths, so each LoadLibraryA gives its own module with its
        // own state.
        module = ::LoadLibraryA((plugin + "\\Brenvik.dll").c_str());
        if (!module)
            return false;
        // The cast through void* converts FARPROC to the typed pointer.
        startup = reinterpret_cast<PFN_FlarewatchStartup>(reinterpret_cast<void*>(::GetProcAddress(module, "FlarewatchStartup")));
        shutdown = reinterpret_cast<PFN_FlarewatchShutdown>(reinterpret_cast<void*>(::GetProcAddress(module, "FlarewatchShutdown")));
        inlineFn = reinterpret_cast<PFN_FlarewatchInline>(reinterpret_cast<void*>(::GetProcAddress(module, "FlarewatchInline")));
        // A missing export makes Create fail while the module stays loaded.
        return startup && shutdown && inlineFn;
    }

    bool BindSdk()
    {
        // Looks up by full path the SDK copy beside this install's plug-in, so each install reads
        // its own counter.
        HMODULE sdk = ::GetModuleHandleA((plugin + "\\asapsdk.dll").c_str());
        inside = sdk ? reinterpret_cast<PFN_AsapTest_InsideMicroseconds>(
                           reinterpret_cast<void*>(::GetProcAddress(sdk, "AsapTest_InsideMicroseconds")))
                     : nullptr;
        return inside != nullptr;
    }

    // Microseconds per message of one round, the SDK's own time taken off.
    double Round(HWND window)
    {
        LARGE_INTEGER f, a, b;
        ::QueryPerformanceFrequency(&f);
        // inside() returns a running total, so only its growth over the loop is taken off.
        const unsigned long long sdkBefore = inside();
        ::QueryPerformanceCounter(&a);
        for (const auto& m : messages)
            inlineFn(window, m.c_str());
        ::QueryPerformanceCounter(&b);
        const double wall = static_cast<double>(b.QuadPart - a.QuadPart) * 1e6 / static_cast<double>(f.QuadPart);
        const double sdk = static_cast<double>(inside() - sdkBefore);
        // With 300 messages, 60,000 us of wall time and 15,000 us inside the SDK this gives 150 us
        // per message.
        return (wall - sdk) / static_cast<double>(messages.size());
    }
};

LRESULT CALLBACK QuietHost(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    // Message 22000 is answered with 0 and nothing else is done with it.
    return m == 22000 ? 0 : ::DefWindowProcA(w, m, wp, lp);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // For an even count this takes the upper middle value, e.g. index 4 of 8.
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    // A non-numeric argument parses as 0 and is raised to the minimum, 1 round or 10 messages.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const int perRound = argc > 2 ? std::max(10, std::atoi(argv[2])) : 300;

    WNDCLASSA wc = {};
    wc.lpfnWndProc = QuietHost;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.lpszClassName = "PluginBenchHost";
    ::RegisterClassA(&wc);
    // Style 0 and no ShowWindow call, so the window is never shown; it only receives messages.
    HWND window = ::CreateWindowA("PluginBenchHost", "Orvane Quillmar 9.6.0", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  wc.hInstance, nullptr);

    Install small, large;
    // The process id in the folder names keeps the installs of concurrent runs apart.
    if (!small.Create("short-" + std::to_string(::GetCurrentProcessId()), 10, perRound) ||
        !large.Create("long-" + std::to_string(::GetCurrentProcessId()), 10000, perRound)) {
        std::fprintf(stderr, "plugin_bench: the plug-in could not be loaded\n");
        return 1;
    }
    small.startup(window);
    large.startup(window);
    if (!small.BindSdk() || !large.BindSdk()) {
        std::fprintf(stderr, "plugin_bench: the SDK stand-in is not loaded\n");
        return 1;
    }
    small.Round(window);   // unmeasured warm-up of each
    large.Round(window);
    std::vector<double> s, l, ratios;
    for (int r = 0; r < rounds; ++r) {
        double a, b;
        // Odd rounds run the long lists first, so neither install always follows the other.
        if (r % 2) {
            b = large.Round(window);
            a = small.Round(window);
        } else {
            a = small.Round(window);
            b = large.Round(window);
        }
        s.push_back(a);
        l.push_back(b);
        // Each ratio pairs two rounds run back to back, so a slowdown of the machine that hits
        // both cancels out.
        ratios.push_back(b / a);
    }
    // Shutdown runs before printing; the modules are never freed.
    small.shutdown(window);
    large.shutdown(window);
    std::printf("messages per round: %d (5 recipients; every tenth excluded by one), rounds: %d\n", perRound, rounds);
    std::printf("lists of 10 entries:      %8.1f us per message (median; best %.1f)\n", Median(s),
                *std::min_element(s.begin(), s.end()));
    std::printf("lists of 10,000 entries:  %8.1f us per message (median; best %.1f)\n", Median(l),
                *std::min_element(l.begin(), l.end()));
    std::printf("ratio 10,000 / 10: %.3f (goal: at most 1.2)\n", Median(ratios));
    return 0;
}
