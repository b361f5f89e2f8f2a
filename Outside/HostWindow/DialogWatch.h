// Test-side help with the dialogs and message boxes a program shows: find
// one by caption (bounded), read its texts, press its buttons. A message box
// shown by the test's own thread is answered from a thread of its own
// (BoxAnswerer, DialogAnswerer) while the shown box runs its modal loop.
// Nothing here sends a message to a window: titles and texts are read as the
// windows keep them (WindowText), buttons are pressed by posting. So a thread
// that joins an answerer, or waits on it in any way without pumping, can
// never leave it stuck on a message its own windows cannot answer.
#pragma once
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "SuiteTestSupport.h"

namespace doubles {

struct DialogSearch {
    const char* caption;
    DWORD pid;
    HWND owner;      // null: any owner
    HWND found;
    HWND except = nullptr;   // a dialog never taken (e.g. the program's main one)
};

inline BOOL CALLBACK LookForDialog(HWND hwnd, LPARAM lp)
{
    auto* s = reinterpret_cast<DialogSearch*>(lp);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    if (pid != s->pid || !::IsWindowVisible(hwnd))
        return TRUE;
    char cls[16] = "";
    ::GetClassNameA(hwnd, cls, sizeof cls);
    if (std::string(cls) != "#32770" || hwnd == s->except)
        return TRUE;
    if (s->owner && ::GetWindow(hwnd, GW_OWNER) != s->owner)
        return TRUE;
    if (s->caption && testsupport::WindowText(hwnd) != s->caption)
        return TRUE;
    s->found = hwnd;
    return FALSE;
}

// A visible dialog of process `pid` (default: this one) captioned `caption`
// (null: any), waiting at most timeoutMs; null when none came.
inline HWND WaitForDialog(const char* caption, DWORD timeoutMs = 10000, DWORD pid = 0, HWND owner = nullptr)
{
    DialogSearch s{caption, pid ? pid : ::GetCurrentProcessId(), owner, nullptr};
    testsupport::Awaiting note(std::string("a dialog captioned ") + (caption ? "\"" + std::string(caption) + "\"" : "any") +
                               " of process " + std::to_string(s.pid));
    DWORD start = ::GetTickCount();
    for (;;) {
        s.found = nullptr;
        ::EnumWindows(LookForDialog, reinterpret_cast<LPARAM>(&s));
        if (s.found || ::GetTickCount() - start >= timeoutMs)
            return s.found;
        ::Sleep(20);
    }
}

inline BOOL CALLBACK CollectStaticText(HWND hwnd, LPARAM lp)
{
    char cls[16] = "";
    ::GetClassNameA(hwnd, cls, sizeof cls);
    if (lstrcmpiA(cls, "Static") != 0)
        return TRUE;
    std::string text = testsupport::WindowText(hwnd);
    if (!text.empty()) {
        auto* out = reinterpret_cast<std::string*>(lp);
        if (!out->empty())
            *out += '\n';
        *out += text;
    }
    return TRUE;
}

// The texts of the dialog's static controls, one a line.
inline std::string DialogText(HWND dialog)
{
    std::string out;
    ::EnumChildWindows(dialog, CollectStaticText, reinterpret_cast<LPARAM>(&out));
    return out;
}

inline void PressButton(HWND dialog, int id)
{
    ::PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

// Presses button `id` of `dialog` and waits until the dialog is gone, pressing
// again every second while it stays (a press is posted, so a repeat is
// harmless); gives up after about 30 s. True when the dialog went.
inline bool PressButtonUntilGone(HWND dialog, int id)
{
    for (int press = 0; press < 30 && ::IsWindow(dialog); ++press) {
        PressButton(dialog, id);
        for (int step = 0; step < 100 && ::IsWindow(dialog); ++step)
            ::Sleep(10);
    }
    return !::IsWindow(dialog);
}

// Answers the next message box of this process captioned `caption` with
// button `answer`, from a thread of its own; records what the box said. The
// wait is long: a box that comes late on a loaded machine must still be
// answered, or the code that shows it never returns.
class BoxAnswerer {
public:
    BoxAnswerer(const char* caption, int answer, DWORD timeoutMs = 60000)
        : caption_(caption ? caption : ""), thread_([this, answer, timeoutMs] {
              HWND box = WaitForDialog(caption_.c_str(), timeoutMs);
              if (!box)
                  return;
              seen_ = true;
              text_ = DialogText(box);
              owner_ = ::GetWindow(box, GW_OWNER);
              PressButton(box, answer);
          })
    {
    }
    ~BoxAnswerer() { Join(); }
    void Join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    bool Seen() { Join(); return seen_; }
    std::string Text() { Join(); return text_; }
    HWND Owner() { Join(); return owner_; }

private:
    std::string caption_;
    bool seen_ = false;
    std::string text_;
    HWND owner_ = nullptr;
    std::thread thread_;
};

// Answers every dialog of this process captioned `caption` (null: any) that
// comes until Stop, other than `except` and, when `owner` is given, only
// those it owns: the first with `first`, every later one with `later`. It
// counts them and keeps what the first said, so a case asserts how many came
// instead of stalling on one nobody answers. The windows are given before
// the thread starts; the thread sends nothing.
class DialogAnswerer {
public:
    DialogAnswerer(const char* caption, int first, int later, HWND owner = nullptr, HWND except = nullptr)
        : caption_(caption ? caption : ""), thread_([this, hasCaption = caption != nullptr, first, later, owner, except] {
              while (!stop_) {
                  DialogSearch search{hasCaption ? caption_.c_str() : nullptr, ::GetCurrentProcessId(), owner,
                                      nullptr, except};
                  ::EnumWindows(LookForDialog, reinterpret_cast<LPARAM>(&search));
                  if (!search.found) {
                      ::Sleep(20);
                      continue;
                  }
                  if (asked_ == 0) {
                      text_ = DialogText(search.found);
                      owner_ = ::GetWindow(search.found, GW_OWNER);
                  }
                  const int answer = asked_ == 0 ? first : later;
                  ++asked_;
                  PressButtonUntilGone(search.found, answer);
              }
          })
    {
    }
    ~DialogAnswerer() { Stop(); }
    DialogAnswerer(const DialogAnswerer&) = delete;
    DialogAnswerer& operator=(const DialogAnswerer&) = delete;
    // Ends the answering (after the dialog being pressed, if any) and returns
    // how many dialogs came.
    int Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return asked_;
    }
    // What the first dialog said and its owner.
    std::string Text() { Stop(); return text_; }
    HWND Owner() { Stop(); return owner_; }

private:
    std::string caption_;
    std::atomic<bool> stop_{false};
    std::atomic<int> asked_{0};
    std::string text_;
    HWND owner_ = nullptr;
    std::thread thread_;
};

} // namespace doubles
