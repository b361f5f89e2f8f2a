// How the running tray applet is found: an unowned top-level dialog window
// (class "#32770") with exactly the applet's title. Message boxes the applet
// shows carry the same caption but are owned by its dialog, so they are
// never taken for it.
#pragma once
#include <windows.h>

constexpr const char kTrayAppletTitle[] = "Castrel for Quillmar";
// The title of the applet's earlier releases, still looked for at start-up.
constexpr const char kTrayAppletLegacyTitle[] = "Orvane Quillmar AntiVirus";

// The first such window titled `title`, or null.
HWND FindTrayAppletWindow(const char* title = kTrayAppletTitle);
