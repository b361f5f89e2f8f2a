// The C entry points of the classification service's SDK "asapsdk.dll", as
// the plug-in binds them (through the kit's ASAPSDK wrapper classes) and as
// the SDK's stand-in exports them. Every entry point is __stdcall, returns
// ASAP_OK (0) or a failure code, and never lets a C++ exception out; after a
// failure ASAP_GetLastErrorText gives the calling thread's error text.
// Objects are opaque handles; each one is closed with CSDKObject_Close.
#pragma once
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ASAP_CALL __stdcall

typedef struct AsapObject* ASAP_HANDLE;

// Results of the entry points.
#define ASAP_OK              0
#define ASAP_E_FAILED        1   // the call failed (see the error text)
#define ASAP_E_INVALIDARG    2   // a null or unknown handle or pointer
#define ASAP_E_TIMEOUT       3   // the classification service did not answer in time
#define ASAP_E_STREAM        4   // the message stream could not be read

// Stream callbacks: the SDK reads a message only through these. ctx is the
// value given with the callback. Each returns nonzero on success.
typedef int (ASAP_CALL *ASAP_SEEK_CALLBACK)(void* ctx, unsigned long long offset);
typedef int (ASAP_CALL *ASAP_GETSIZE_CALLBACK)(void* ctx, unsigned long long* size);
typedef int (ASAP_CALL *ASAP_READ_CALLBACK)(void* ctx, void* buffer, unsigned long count,
                                             unsigned long* countRead);

// Main object, made from a connection string of "key=value" pairs joined by ";".
typedef int (ASAP_CALL *PFN_CSDKMain_Create)(const char* connection, ASAP_HANDLE* main);
// The SDK's version text, cut to bufferSize - 1 characters.
typedef int (ASAP_CALL *PFN_CSDKMain_GetVersion)(ASAP_HANDLE main, char* buffer, unsigned long bufferSize);
typedef int (ASAP_CALL *PFN_CSDKMain_CreateMessage)(ASAP_HANDLE main, ASAP_HANDLE* message);
// Classifies a message whose stream is attached; gives a class object.
typedef int (ASAP_CALL *PFN_CSDKMain_ClassifyMessage)(ASAP_HANDLE main, ASAP_HANDLE message, int flag,
                                                       ASAP_HANDLE* classObject);

typedef int (ASAP_CALL *PFN_CSDKMessage_GetEnvelope)(ASAP_HANDLE message, ASAP_HANDLE* envelope);
typedef int (ASAP_CALL *PFN_CSDKMessage_SetStream)(ASAP_HANDLE message, ASAP_HANDLE stream);

typedef int (ASAP_CALL *PFN_CSDKEnvelope_SetMailfrom)(ASAP_HANDLE envelope, const char* address);
typedef int (ASAP_CALL *PFN_CSDKEnvelope_SetSenderIP)(ASAP_HANDLE envelope, const char* address);
typedef int (ASAP_CALL *PFN_CSDKEnvelope_GetRecipients)(ASAP_HANDLE envelope, ASAP_HANDLE* recipients);
typedef int (ASAP_CALL *PFN_CSDKRecipients_Add)(ASAP_HANDLE recipients, const char* address);

typedef int (ASAP_CALL *PFN_CSDKStream_Create)(ASAP_HANDLE main, ASAP_HANDLE* stream);
typedef int (ASAP_CALL *PFN_CSDKStream_SetSeekCallback)(ASAP_HANDLE stream, ASAP_SEEK_CALLBACK callback, void* ctx);
typedef int (ASAP_CALL *PFN_CSDKStream_SetGetSizeCallback)(ASAP_HANDLE stream, ASAP_GETSIZE_CALLBACK callback, void* ctx);
typedef int (ASAP_CALL *PFN_CSDKStream_SetReadCallback)(ASAP_HANDLE stream, ASAP_READ_CALLBACK callback, void* ctx);

typedef int (ASAP_CALL *PFN_CSDKClass_GetFlags)(ASAP_HANDLE classObject, long* flags);
typedef int (ASAP_CALL *PFN_CSDKClass_GetClass)(ASAP_HANDLE classObject, long* spamClass);
typedef int (ASAP_CALL *PFN_CSDKClass_GetVirusThreatLevel)(ASAP_HANDLE classObject, long* level);
typedef int (ASAP_CALL *PFN_CSDKClass_GetRefId)(ASAP_HANDLE classObject, char* buffer, unsigned long bufferSize);

// Closes any object; an object another one uses (a stream attached to a
// message) lives on inside the SDK until that one is closed too.
typedef int (ASAP_CALL *PFN_CSDKObject_Close)(ASAP_HANDLE object);
// The calling thread's text of its last failure ("" when none), cut to bufferSize - 1.
typedef void (ASAP_CALL *PFN_ASAP_GetLastErrorText)(char* buffer, unsigned long bufferSize);

#ifdef __cplusplus
}
#endif
