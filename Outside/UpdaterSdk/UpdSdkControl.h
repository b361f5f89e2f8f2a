// Steering and recording channel of the stand-in updater SDK "UpdSdk.dll".
//
// The environment variable UPDSDK_CONTROL names a control file, read at each
// InitializeExA; UPDSDK_RECORD names the record file (no record when unset).
// Control file: one "key=value" per line, '#' starts a comment line.
//   init=A,B,...        answers of the successive InitializeExA calls; after
//                       the list the call succeeds (0)
//   errortext=TEXT      the GetErrorDescriptionA text ("\n" is a line feed;
//                       default "Stand-in SDK error %x")
//   errorresult=N       GetErrorDescriptionA's answer (default 0)
//   download=A,B,...    answers of the successive DoDownload calls; "real"
//                       takes the real road; after the list: the real road
//   event=WHEN,TYPE,VALUE,TEXT1,TEXT2
//                       an extra event, WHEN "init" (inside InitializeExA) or
//                       "download" (first thing in DoDownload); VALUE "-" sends
//                       no record at all; TEXT "~" is an absent text
//   delay=KEY,MS        wait MS before each event of KEY ("a104": action 104,
//                       "t1": type 1) and before fetching file KEY ("f:NAME")
//   pause=KEY,NAME      before the first event of KEY: set the named event
//                       "NAME.reached", then wait for the named event NAME
//                       (at most 120 s)
//   cancelpoll=MS       during a download a cancel poll (type 2) at most every
//                       MS ms; there is always one before each file. An answer
//                       0 ends DoDownload with 19.
//   flood=N             N percent and N byte progress events before the files
//   chunk=BYTES         read size (default 16384)
//   timeout=MS          connect and receive time-out (default 10000)
//
// Record lines (tab-separated, see DoubleRecord.h):
//   call  NAME  ARGS...  cwd=FOLDER  tid=THREAD  t=MS
//   return NAME  CODE  us=MICROSECONDS
//   event TYPE  VALUE|-  TEXT1|(null)  TEXT2|(null)  answer=N
//   http  GET  URL  STATUS  BYTES  LENGTH
//
// Real road: the sources are the <Url> elements of UpdateSrvUrls in the
// settings file, the proxy its ProxySettings (UseProxy, ProxyUrl, ProxyPort,
// ProxyRequiresAuthorization, ProxyLogin, ProxyPassword). A source's index is
// source + UPDSDK_INDEX_NAME, lines "NAME SIZE CRC32" (CRC32 in hexadecimal);
// a file whose size or CRC differs from the one in the data folder's "bases"
// is downloaded (source + NAME) and installed there once all arrived;
// UPDSDK_NEW_LIST in the data folder lists the installed names.
#pragma once

#define UPDSDK_CONTROL_VARIABLE "UPDSDK_CONTROL"
#define UPDSDK_RECORD_VARIABLE "UPDSDK_RECORD"
#define UPDSDK_INDEX_NAME "index.lst"
#define UPDSDK_NEW_LIST "newupd.lst"

#include <string>

// The CRC-32 (IEEE) of an index line.
inline unsigned long UpdSdkCrc32(const std::string& data)
{
    unsigned long crc = 0xFFFFFFFFUL;
    for (unsigned char ch : data) {
        crc ^= ch;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320UL & (0UL - (crc & 1UL)));
    }
    return crc ^ 0xFFFFFFFFUL;
}
