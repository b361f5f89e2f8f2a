// Drives a running updater and the stand-ins around it from outside, one
// command per start, for scripts (the update demo). Every wait is bounded and
// waits for something it can observe; exit code 0 when the command did what
// it says, 1 when its wait ran out or its target was not there, 2 on a bad
// command line.
//
//   wait-window CLASS TITLE MS    a top-level window of that class and title
//   close-window CLASS TITLE MS   WM_CLOSE to it, then wait until it is gone
//   press next|finish|cancel MS   PSM_PRESSBUTTON to the updater's sheet
//                                 (waits for the sheet first)
//   wait-page ID MS               the sheet's current page holds control ID
//   wait-text ID TEXT MS          control ID of the current page shows TEXT
//                                 (a final "*" matches any rest)
//   texts ID...                   prints "ID<tab>text" of the current page's
//                                 controls (line feeds as "\n")
//   repaint                       the sheet and all its children painted now
//   wait-event NAME MS            the named event is set (made here when new)
//   set-event NAME                sets the named event (made here when new)
//   watch-dword KEY NAME MS       prints each change of the HKLM DWORD value
//                                 (polled every 50 ms, an absent one is 0)
//                                 until it has risen and fallen again
//   sync-record CLASS TITLE FILE MS
//                                 everything posted to a recording stand-in
//                                 window so far is in its record FILE
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "DoubleProcess.h"
#include "Raii.h"
#include "test_support.h"

namespace {

DWORD Ms(const char* text) { return static_cast<DWORD>(std::strtoul(text, nullptr, 10)); }

std::string ControlText(HWND page, int id)
{
    HWND control = page ? ::GetDlgItem(page, id) : nullptr;
    if (!control)
        return std::string();
    char text[1024] = "";
    DWORD_PTR got = 0;
    if (!::SendMessageTimeoutA(control, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 5000,
                               &got))
        return std::string();
    return text;
}

bool Matches(const std::string& text, const std::string& wanted)
{
    if (!wanted.empty() && wanted.back() == '*')
        return text.compare(0, wanted.size() - 1, wanted, 0, wanted.size() - 1) == 0;
    return text == wanted;
}

std::string OneLine(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\\n") : c == '\r' ? std::string() : std::string(1, c);
    return out;
}

int Fail(const std::string& why)
{
    std::printf("update demo driver: %s\n", why.c_str());
    return 1;
}

int Usage()
{
    std::printf("usage: update_demo_driver.exe <command> ... (see the head of UpdateDemoDriver.cpp)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string cmd = argv[1];
    if ((cmd == "wait-window" || cmd == "close-window") && argc == 5) {
        HWND w = nullptr;
        bool found =
            doubles::WaitUntil([&] { return (w = ::FindWindowA(argv[2], argv[3])) != nullptr; }, Ms(argv[4]), 50);
        if (!found)
            return Fail(std::string("no window \"") + argv[3] + "\"");
        if (cmd == "wait-window")
            return 0;
        ::PostMessageA(w, WM_CLOSE, 0, 0);
        return doubles::WaitUntil([&] { return !::IsWindow(w); }, Ms(argv[4]), 50) ? 0 : Fail("the window stays");
    }
    if (cmd == "press" && argc == 4) {
        const std::string b = argv[2];
        int button = b == "next" ? PSBTN_NEXT : b == "finish" ? PSBTN_FINISH : b == "cancel" ? PSBTN_CANCEL : -1;
        if (button < 0)
            return Usage();
        HWND sheet = WaitForUpdaterWindow(Ms(argv[3]));
        if (!sheet)
            return Fail("no updater window");
        return ::PostMessageA(sheet, PSM_PRESSBUTTON, button, 0) ? 0 : Fail("the press was not posted");
    }
    if ((cmd == "wait-page" && argc == 4) || (cmd == "wait-text" && argc == 5)) {
        DWORD ms = Ms(argv[argc - 1]);
        HWND sheet = WaitForUpdaterWindow(ms);
        if (!sheet)
            return Fail("no updater window");
        int id = std::atoi(argv[2]);
        if (cmd == "wait-page")
            return WaitForPageWith(sheet, id, ms) ? 0 : Fail("no page with control " + std::to_string(id));
        std::string last;
        if (doubles::WaitUntil([&] { return Matches(last = ControlText(CurrentPage(sheet), id), argv[3]); }, ms, 50))
            return 0;
        return Fail("control " + std::to_string(id) + " shows \"" + OneLine(last) + "\", not \"" + argv[3] + "\"");
    }
    if (cmd == "texts" && argc >= 3) {
        HWND sheet = WaitForUpdaterWindow(5000);
        HWND page = sheet ? CurrentPage(sheet) : nullptr;
        if (!page)
            return Fail("no updater window");
        for (int i = 2; i < argc; ++i)
            std::printf("%s\t%s\n", argv[i], OneLine(ControlText(page, std::atoi(argv[i]))).c_str());
        return 0;
    }
    if (cmd == "repaint" && argc == 2) {
        HWND sheet = WaitForUpdaterWindow(5000);
        if (!sheet)
            return Fail("no updater window");
        // The paint messages are sent to the sheet's thread and handled
        // before this returns; the round trip after them finds its queue done.
        ::RedrawWindow(sheet, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        DWORD_PTR ignored = 0;
        return ::SendMessageTimeoutA(sheet, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored) ? 0 : Fail("no answer");
    }
    if ((cmd == "wait-event" && argc == 4) || (cmd == "set-event" && argc == 3)) {
        raii::Handle e(::CreateEventA(nullptr, TRUE, FALSE, argv[2]));
        if (!e)
            return Fail(std::string("no event ") + argv[2]);
        if (cmd == "set-event")
            return ::SetEvent(e.get()) ? 0 : Fail("not set");
        return ::WaitForSingleObject(e.get(), Ms(argv[3])) == WAIT_OBJECT_0 ? 0
                                                                             : Fail(std::string(argv[2]) + " not set");
    }
    if (cmd == "watch-dword" && argc == 5) {
        auto read = [&] {
            DWORD v = 0, size = sizeof v;
            if (::RegGetValueA(HKEY_LOCAL_MACHINE, argv[2], argv[3], RRF_RT_REG_DWORD, nullptr, &v, &size) !=
                ERROR_SUCCESS)
                v = 0;
            return v;
        };
        const DWORD start = ::GetTickCount();
        DWORD last = read(), riseAt = 0;
        bool rose = false;
        std::printf("%s %lu at +0 ms\n", argv[3], last);
        std::fflush(stdout);
        bool done = doubles::WaitUntil([&] {
            DWORD now = read();
            if (now == last)
                return false;
            DWORD t = ::GetTickCount() - start;
            if (now && !last) {
                rose = true;
                riseAt = t;
                std::printf("%s %lu at +%lu ms (rises)\n", argv[3], now, t);
            } else if (!now && rose) {
                std::printf("%s %lu at +%lu ms (falls, high for %lu ms)\n", argv[3], now, t, t - riseAt);
            } else {
                std::printf("%s %lu at +%lu ms\n", argv[3], now, t);
            }
            std::fflush(stdout);
            last = now;
            return rose && !now;
        }, Ms(argv[4]), 50);
        return done ? 0 : Fail(std::string(argv[3]) + " did not rise and fall");
    }
    if (cmd == "sync-record" && argc == 6) {
        HWND w = ::FindWindowA(argv[2], argv[3]);
        if (!w)
            return Fail(std::string("no window \"") + argv[3] + "\"");
        return doubles::SyncRecord(w, argv[4], Ms(argv[5])) ? 0 : Fail("no answer in the record");
    }
    return Usage();
}
