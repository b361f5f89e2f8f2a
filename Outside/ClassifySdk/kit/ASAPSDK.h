// The classification SDK kit's wrapper classes over the C entry points of
// "asapsdk.dll" (AsapSdkApi.h). Each object shares its SDK handle among its
// copies and closes it with the last (atomically counted) reference; each
// holds the loaded library, which is freed with the last object. A failing
// call raises CException: CLibraryException when the library or one of its
// entry points cannot be bound, CCallException when an entry point fails.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "AsapSdkApi.h"

namespace ASAPSDK {

class CException {
public:
    explicit CException(std::string description) : description_(std::move(description)) {}
    virtual ~CException() = default;
    const std::string& GetDescription() const { return description_; }

private:
    std::string description_;
};

// The library could not be loaded, or lacks an entry point.
class CLibraryException : public CException {
public:
    using CException::CException;
};

// An entry point returned a failure code.
class CCallException : public CException {
public:
    CCallException(std::string description, int code) : CException(std::move(description)), code_(code) {}
    int GetCode() const { return code_; }

private:
    int code_;
};

// A message source the SDK reads through its stream callbacks. The counting
// is the implementer's; the kit's stream holds one reference while it exists.
class IStream {
public:
    virtual long AddRef() = 0;
    virtual long Release() = 0;
    virtual ~IStream() = default;
    virtual bool Seek(unsigned long long offset) = 0;
    virtual unsigned long long GetSize() = 0;
    virtual bool Read(void* buffer, unsigned long count, unsigned long* countRead) = 0;
};

struct Library;        // the bound entry points
class CSDKMain;

// Base of the wrappers: the shared handle.
class CSDKObject {
public:
    CSDKObject() = default;
    bool IsNull() const { return !handle_; }

protected:
    struct Handle;
    CSDKObject(std::shared_ptr<Library> library, ASAP_HANDLE handle);
    ASAP_HANDLE Get(const char* what) const;   // raises when null
    const Library& Lib() const;
    std::shared_ptr<Library> library_;
    std::shared_ptr<Handle> handle_;
    friend class CSDKMain;
    friend class CSDKMessage;
    friend class CSDKEnvelope;
};

class CSDKRecipients : public CSDKObject {
public:
    CSDKRecipients() = default;
    void Add(const char* address);

private:
    using CSDKObject::CSDKObject;
    friend class CSDKEnvelope;
};

class CSDKEnvelope : public CSDKObject {
public:
    CSDKEnvelope() = default;
    void SetMailfrom(const char* address);
    void SetSenderIP(const char* address);
    CSDKRecipients GetRecipients();

private:
    using CSDKObject::CSDKObject;
    friend class CSDKMessage;
};

class CSDKStream : public CSDKObject {
public:
    CSDKStream() = default;

private:
    struct Source;
    CSDKStream(std::shared_ptr<Library> library, ASAP_HANDLE handle, std::shared_ptr<Source> source);
    std::shared_ptr<Source> source_;
    friend class CSDKMain;
};

class CSDKMessage : public CSDKObject {
public:
    CSDKMessage() = default;
    CSDKEnvelope GetEnvelope();
    // The message keeps the stream (and so its source) until it is closed.
    void SetStream(const CSDKStream& stream);

private:
    using CSDKObject::CSDKObject;
    CSDKStream stream_;
    friend class CSDKMain;
};

class CSDKClass : public CSDKObject {
public:
    CSDKClass() = default;
    long GetFlags();
    long GetClass();
    long GetVirusThreatLevel();
    std::string GetRefId();

private:
    using CSDKObject::CSDKObject;
    friend class CSDKMain;
};

class CSDKMain : public CSDKObject {
public:
    CSDKMain() = default;
    // Loads the library at libraryPath, binds its entry points and creates
    // the main object from the connection string.
    static CSDKMain Create(const std::string& libraryPath, const char* connection);
    std::string GetVersion();
    CSDKMessage CreateMessage();
    // A stream whose callbacks call the source's Seek, GetSize and Read; the
    // stream holds one reference to the source until its last copy goes.
    CSDKStream CreateStream(IStream* source);
    CSDKClass ClassifyMessage(CSDKMessage& message, bool flag);

private:
    using CSDKObject::CSDKObject;
};

}  // namespace ASAPSDK
