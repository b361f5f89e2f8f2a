// Binding of the scanning engine library: its table of entry points, loading,
// resolving and freeing. While the library is not loaded every entry refers
// to a fallback of the same signature that answers E_NOTIMPL.
#pragma once
#include "KavEngineApi.h"
#include "Raii.h"

struct EngineEntryPoints {
#define KAV_DECLARE_ENTRY(name, type) type name;
    KAV_ENGINE_ENTRY_POINTS(KAV_DECLARE_ENTRY)
#undef KAV_DECLARE_ENTRY
    raii::Library module;   // the loaded engine library
    LONG refCount = 0;      // load references

    EngineEntryPoints();
};

// The table of this process. Written only under the module lock; scans read
// it without a lock while a scanner exists.
EngineEntryPoints& EngineApi();

// Loads "kave8.dll" from the folder (wide text; null or empty: the folder of
// the process's executable) and resolves all its entry points. A second load
// while loaded only raises the reference count.
bool LoadEngineLibrary(const wchar_t* folder);
// The same with narrow (ANSI code page) text.
bool LoadEngineLibraryA(const char* folder);
// Resolves every entry point by name: all of them or none.
bool ResolveEngineEntryPoints(HMODULE module);
// Points every entry back to its E_NOTIMPL fallback.
void ResetEngineEntryPoints();
// Drops one load reference; the last one frees the library.
bool UnloadEngineLibrary();
// The common-files folder (registry value CommonFilesPath) is set and exists.
bool IsCommonFolderPresent();
