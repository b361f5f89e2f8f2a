// The suite's version, as the tray applet writes it to the registry and the
// programs' pages and about boxes show it.
#pragma once

constexpr const char kSuiteVersion[] = "4.5.1";
