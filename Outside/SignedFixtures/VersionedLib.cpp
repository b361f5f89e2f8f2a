// A library that exists in two file versions for the engine's tests.
#include <windows.h>

extern "C" int __stdcall VersionedLibraryMark() { return LIB_VERSION_LAST; }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
