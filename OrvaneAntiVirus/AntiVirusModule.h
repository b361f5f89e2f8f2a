// Module state of the wrapper: the module lock, the use count and the one
// scanner; the host's user-API library, bound at its first use.
#pragma once
#include <windows.h>

// Binds the host's user-API library unless it is bound already. Called under
// the module lock (never from DllMain).
void EnsureHostUserApi();

// The library is being unloaded from the process (FreeLibrary) or the process
// ends: frees what the module still holds.
void OrvaneModuleDetach(bool processTerminating);
