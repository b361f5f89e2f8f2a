// The settings property sheet that IOrvaneAVCfg::DoModal shows.
#pragma once
#include <windows.h>

class COrvaneAVCfg;

// Builds the four pages over `cfg`, shows the sheet modally over `parent`
// (none when null) and returns when it is closed.
void ShowSettingsSheet(COrvaneAVCfg* cfg, HWND parent);
