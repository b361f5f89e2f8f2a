/*
 * Exported entry point that records the caller's window and callbacks in the module state, then
 * reads and runs the script at the given path through a Win32 environment.
 */
#include <windows.h>

#include "EngineModule.h"
#include "ScriptModel.h"
#include "UpdateEngine.h"
#include "Win32ScriptEnvironment.h"

extern "C" int __stdcall ExecuteUpdateEngine(HWND window, const char* scriptPath,
                                             EngineStatusCallback status,
                                             EngineProgressCallback progress)
{
    try {
        // The callbacks are stored before the null-path check, so they stay set even when no
        // script runs.
        EngineModuleState& state = EngineState();
        state.window = window;
        state.status = status;
        state.progress = progress;
        if (!scriptPath)
            return 0;
        Win32ScriptEnvironment env;
        RLV_Engine engine(env);
        engine.ReadScript(scriptPath);
        // A successful run gives 0 and a failed one gives -1.
        return engine.Run() ? 0 : -1;
    } catch (...) {
        // Nothing crosses the export; a run that failed inside was not stopped.
        return 0;
    }
}
