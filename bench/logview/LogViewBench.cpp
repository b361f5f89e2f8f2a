// The log viewer's open of an update log against a plain read of the same
// file, for logs of 10k, 100k and 1M entries in runs of about 1,000 entries
// (the updater's format). The plain read takes the bytes in 1 MB blocks and
// cuts them into lines; the viewer's open is OnOpenDocument through the
// template, the tree's fill and the all-runs list, until the posted messages
// are handled, the panes' painting included. Each is warmed up once on the
// same file; the rounds alternate their order, every round must give the
// warm-up's line counts, and the median round of each counts. The ratio
// viewer / plain read of 1M comes last.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LindrelApp.h"
#include "LindrelDoc.h"
#include "LogView.h"
#include "MainFrm.h"
#include "Raii.h"

namespace {

double NowMs()
{
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    return 1000.0 * static_cast<double>(t.QuadPart) / static_cast<double>(freq.QuadPart);
}

bool WriteLog(const std::string& path, int entries)
{
    raii::FileHandle f(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!f)
        return false;
    std::string out;
    char line[256];
    int run = 0;
    for (int done = 0; done < entries; ++run) {
        int rows = std::min(entries - done, 900 + (run * 37) % 200);
        std::snprintf(line, sizeof line, "#Update session at %02d:%02d:%02d on 2026-%02d-%02d\r\n", run / 3600 % 24,
                      run / 60 % 60, run % 60, 1 + run / 28 % 12, 1 + run % 28);
        out += line;
        out += "Date\tTime\tAction\tStatus\tObject\r\n";
        for (int i = 0; i < rows; ++i) {
            std::snprintf(line, sizeof line, "2026-%02d-%02d\t%02d:%02d:%02d\tDownloading file %d of run %d\t%s\tdb%05d.avc\r\n",
                          1 + run / 28 % 12, 1 + run % 28, i / 3600 % 24, i / 60 % 60, i % 60, i, run,
                          i % 7 ? "OK" : "FAILED", i);
            out += line;
        }
        out += "\r\n";
        done += rows;
        if (out.size() > (8 << 20)) {
            DWORD w = 0;
            ::WriteFile(f.get(), out.data(), static_cast<DWORD>(out.size()), &w, nullptr);
            out.clear();
        }
    }
    DWORD w = 0;
    return ::WriteFile(f.get(), out.data(), static_cast<DWORD>(out.size()), &w, nullptr) != 0;
}

// Bytes in large blocks, cut into lines; returns the number of lines.
size_t PlainRead(const std::string& path)
{
    raii::FileHandle f(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!f)
        return 0;
    LARGE_INTEGER size{};
    ::GetFileSizeEx(f.get(), &size);
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    size_t have = 0;
    DWORD got = 0;
    while (have < bytes.size() &&
           ::ReadFile(f.get(), &bytes[have], static_cast<DWORD>(std::min<size_t>(1 << 20, bytes.size() - have)), &got,
                      nullptr) &&
           got)
        have += got;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> lines;
    lines.reserve(have / 40);
    size_t pos = 0;
    while (pos < have) {
        const char* nl = static_cast<const char*>(std::memchr(bytes.data() + pos, '\n', have - pos));
        size_t end = nl ? static_cast<size_t>(nl - bytes.data()) : have;
        lines.emplace_back(static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(end - pos));
        pos = end + 1;
    }
    return lines.size();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Settle()
{
    MSG msg;
    for (;;) {
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                continue;
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
        if (!(HIWORD(::GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE))
            return;
    }
}

// The viewer's open; returns the number of list lines it shows.
size_t ViewerOpen(CLindrelApp& app, const std::string& path)
{
    if (!app.OpenDocumentFile(path.c_str()))
        return 0;
    Settle();
    auto* frame = static_cast<CMainFrame*>(app.m_pMainWnd);
    return static_cast<size_t>(frame->GetLogView()->GetItemCount());
}

} // namespace

int main()
{
    char tmp[MAX_PATH] = "";
    ::GetTempPathA(MAX_PATH, tmp);
    CLindrelApp app;
    app.m_nCmdShow = SW_SHOWNORMAL;
    if (!app.InitInstance()) {
        std::printf("the viewer did not start\n");
        return 1;
    }
    Settle();
    const int sizes[] = {10000, 100000, 1000000};
    double lastRatio = 0;
    std::printf("%-9s %12s %14s %12s %14s %8s\n", "entries", "plain ms", "plain ns/ent", "viewer ms",
                "viewer ns/ent", "ratio");
    for (int entries : sizes) {
        std::string path = std::string(tmp) + "logview-bench-" + std::to_string(entries) + ".log";
        if (!WriteLog(path, entries)) {
            std::printf("could not write %s\n", path.c_str());
            return 1;
        }
        const int rounds = entries >= 1000000 ? 5 : 9;
        size_t lines = PlainRead(path);
        size_t shown = ViewerOpen(app, path);   // the warm-up rounds
        std::vector<double> plainMs, viewerMs;
        for (int r = 0; r < rounds; ++r) {
            for (int k = 0; k < 2; ++k) {
                bool plainFirst = (r % 2 == 0);
                bool doPlain = (k == 0) == plainFirst;
                double t0 = NowMs();
                size_t n = doPlain ? PlainRead(path) : ViewerOpen(app, path);
                double t = NowMs() - t0;
                if (n != (doPlain ? lines : shown)) {
                    std::printf("round %d: the %s gave %zu lines, not %zu\n", r, doPlain ? "plain read" : "viewer", n,
                                doPlain ? lines : shown);
                    return 1;
                }
                (doPlain ? plainMs : viewerMs).push_back(t);
            }
        }
        const double plainMedian = Median(plainMs), viewerMedian = Median(viewerMs);
        double ratio = viewerMedian / plainMedian;
        std::printf("%-9d %12.1f %14.1f %12.1f %14.1f %8.2f   (%zu lines read, %zu list lines)\n", entries, plainMedian,
                    plainMedian * 1e6 / entries, viewerMedian, viewerMedian * 1e6 / entries, ratio, lines, shown);
        lastRatio = ratio;
        ::DeleteFileA(path.c_str());
    }
    std::printf("ratio viewer / plain read (1M entries): %.2f\n", lastRatio);
    return 0;
}
