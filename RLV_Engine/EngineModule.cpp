/*
 * Keeps one module state and one library handle as file-level globals and hands them out, loads
 * string-table text and forwards status reports to the stored callback.
 */
#include "EngineModule.h"

namespace {
EngineModuleState g_state;
HMODULE g_module = nullptr;
} // namespace

EngineModuleState& EngineState() { return g_state; }

void SetEngineModule(HMODULE module) { g_module = module; }

HMODULE EngineModule() { return g_module ? g_module : ::GetModuleHandleA(nullptr); }

std::string LoadResourceString(UINT id)
{
    char buffer[511];
    // LoadStringA returns the count of copied characters without the terminator, so 0 (no such id)
    // gives an empty string.
    const int n = ::LoadStringA(EngineModule(), id, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void ReportEngineStatus(const std::string& text, bool flag, const std::string& detail)
{
    if (g_state.status)
        g_state.status(text.c_str(), flag ? 1u : 0u, detail.c_str());
}
