// A remote access library without RasEnumEntriesA: built as
// bin/rasapi-noenum/RASAPI32.dll for the tests of a missing entry point.
#include <windows.h>

// Exported undecorated through RasApiWithoutEnum.def, as the real library does
// (a dllexport would give the 32-bit build "RasGetErrorStringA@12").
extern "C" DWORD WINAPI RasGetErrorStringA(UINT, LPSTR, DWORD) { return ERROR_INVALID_PARAMETER; }
