/*
 * Walks every top-level window with EnumWindows and returns the first unowned "#32770" dialog
 * whose title matches exactly, ending the walk at the first match.
 */
#include "TrayWindow.h"

#include <cstring>

namespace {

struct TraySearch {
    const char* title;
    HWND found;
};

BOOL CALLBACK LookForTrayApplet(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<TraySearch*>(param);
    char className[16] = "";
    if (!::GetClassNameA(window, className, sizeof className) || std::strcmp(className, "#32770") != 0)
        return TRUE;
    // Owned windows such as the applet's message boxes share its caption, so they are skipped.
    if (::GetWindow(window, GW_OWNER))
        return TRUE;
    char title[256] = "";
    ::GetWindowTextA(window, title, sizeof title);
    if (std::strcmp(title, search->title) != 0)
        return TRUE;
    search->found = window;
    // FALSE stops EnumWindows.
    return FALSE;
}

} // namespace

HWND FindTrayAppletWindow(const char* title)
{
    // A null title means the current applet title; `found` stays null when nothing matches.
    TraySearch search{title ? title : kTrayAppletTitle, nullptr};
    ::EnumWindows(LookForTrayApplet, reinterpret_cast<LPARAM>(&search));
    return search.found;
}
