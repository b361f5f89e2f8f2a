// Test double of the remote access library ("RASAPI32.dll"): how tests steer
// it and where it records its calls. Everything lives under HKEY_CURRENT_USER
// of the test's own Wine prefix.
//   Entries     REG_MULTI_SZ  the phone-book entry names it returns, in order
//   Error       REG_DWORD     when present, every call returns this code
//   Calls       REG_DWORD     written by the double: calls of RasEnumEntriesA
//   LastBytes   REG_DWORD     written by the double: the byte count of the last call
//   TooSmall    REG_DWORD     written by the double: calls answered with 603
#pragma once
#define RASAPI_DOUBLE_KEY "Software\\Orvane Test Doubles\\RasApi"
