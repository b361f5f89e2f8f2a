// A remote access library without RasEnumEntriesA: built as
// bin/rasapi-noenum/RASAPI32.dll for the tests of a missing entry point.
#include <windows.h>

extern "C" __declspec(dllexport) DWORD WINAPI RasGetErrorStringA(UINT, LPSTR, DWORD) { return ERROR_INVALID_PARAMETER; }
