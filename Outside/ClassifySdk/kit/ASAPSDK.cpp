/*
 * Loads the classification SDK's DLL from a given path, binds its twenty entry points into a
 * Library table, and exposes them through wrapper objects whose copies share one reference-counted
 * Handle per SDK handle. Each wrapper method fetches its handle through Get, calls the bound
 * function through Lib, and passes the result to Check. Check turns any code other than ASAP_OK
 * into a CCallException carrying the SDK's error text. Every Handle and wrapper holds the Library,
 * so the module stays loaded until the last handle is closed. A stream wraps the caller's IStream
 * in a Source registered as callback context, and the message keeps that stream so the context
 * outlives classification.
 */
#include "ASAPSDK.h"

#include <atomic>

namespace ASAPSDK {

// The loaded module plus one pointer per entry point, shared by every wrapper and Handle. The
// destructor frees the module when its last owner goes, including when loading fails partway.
struct Library {
    HMODULE module = nullptr;
    PFN_CSDKMain_Create mainCreate = nullptr;
    PFN_CSDKMain_GetVersion mainGetVersion = nullptr;
    PFN_CSDKMain_CreateMessage mainCreateMessage = nullptr;
    PFN_CSDKMain_ClassifyMessage mainClassify = nullptr;
    PFN_CSDKMessage_GetEnvelope messageGetEnvelope = nullptr;
    PFN_CSDKMessage_SetStream messageSetStream = nullptr;
    PFN_CSDKEnvelope_SetMailfrom envelopeSetMailfrom = nullptr;
    PFN_CSDKEnvelope_SetSenderIP envelopeSetSenderIp = nullptr;
    PFN_CSDKEnvelope_GetRecipients envelopeGetRecipients = nullptr;
    PFN_CSDKRecipients_Add recipientsAdd = nullptr;
    PFN_CSDKStream_Create streamCreate = nullptr;
    PFN_CSDKStream_SetSeekCallback streamSetSeek = nullptr;
    PFN_CSDKStream_SetGetSizeCallback streamSetGetSize = nullptr;
    PFN_CSDKStream_SetReadCallback streamSetRead = nullptr;
    PFN_CSDKClass_GetFlags classGetFlags = nullptr;
    PFN_CSDKClass_GetClass classGetClass = nullptr;
    PFN_CSDKClass_GetVirusThreatLevel classGetLevel = nullptr;
    PFN_CSDKClass_GetRefId classGetRefId = nullptr;
    PFN_CSDKObject_Close objectClose = nullptr;
    PFN_ASAP_GetLastErrorText lastErrorText = nullptr;

    ~Library()
    {
        if (module)
            ::FreeLibrary(module);
    }
};

namespace {

// Looks up an entry point by its exported name. A missing one throws CLibraryException, and
// unwinding then releases the partly filled Library.
template <class F>
void Bind(HMODULE module, F& slot, const char* name)
{
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    if (!slot)
        throw CLibraryException(std::string("The classification library lacks its entry point ") + name + ".");
}

std::shared_ptr<Library> LoadLibraryAt(const std::string& path)
{
    auto lib = std::make_shared<Library>();
    // The error number in the message is GetLastError read right after the failed load.
    lib->module = ::LoadLibraryA(path.c_str());
    if (!lib->module)
        throw CLibraryException("The classification library \"" + path + "\" could not be loaded (error " +
                                std::to_string(::GetLastError()) + ").");
    HMODULE m = lib->module;
    // All twenty entry points must be present; the first missing one aborts the load.
    Bind(m, lib->mainCreate, "CSDKMain_Create");
    Bind(m, lib->mainGetVersion, "CSDKMain_GetVersion");
    Bind(m, lib->mainCreateMessage, "CSDKMain_CreateMessage");
    Bind(m, lib->mainClassify, "CSDKMain_ClassifyMessage");
    Bind(m, lib->messageGetEnvelope, "CSDKMessage_GetEnvelope");
    Bind(m, lib->messageSetStream, "CSDKMessage_SetStream");
    Bind(m, lib->envelopeSetMailfrom, "CSDKEnvelope_SetMailfrom");
    Bind(m, lib->envelopeSetSenderIp, "CSDKEnvelope_SetSenderIP");
    Bind(m, lib->envelopeGetRecipients, "CSDKEnvelope_GetRecipients");
    Bind(m, lib->recipientsAdd, "CSDKRecipients_Add");
    Bind(m, lib->streamCreate, "CSDKStream_Create");
    Bind(m, lib->streamSetSeek, "CSDKStream_SetSeekCallback");
    Bind(m, lib->streamSetGetSize, "CSDKStream_SetGetSizeCallback");
    Bind(m, lib->streamSetRead, "CSDKStream_SetReadCallback");
    Bind(m, lib->classGetFlags, "CSDKClass_GetFlags");
    Bind(m, lib->classGetClass, "CSDKClass_GetClass");
    Bind(m, lib->classGetLevel, "CSDKClass_GetVirusThreatLevel");
    Bind(m, lib->classGetRefId, "CSDKClass_GetRefId");
    Bind(m, lib->objectClose, "CSDKObject_Close");
    Bind(m, lib->lastErrorText, "ASAP_GetLastErrorText");
    return lib;
}

// Raises CCallException for a failed call, with the SDK's own error text.
void Check(const Library& lib, int result, const char* call)
{
    if (result == ASAP_OK)
        return;
    // The SDK keeps this text per thread and its next entry point clears it. It must therefore be
    // read here, on the failing thread, before any other SDK call. The text is appended only when
    // it is not empty.
    char text[512] = "";
    lib.lastErrorText(text, sizeof text);
    std::string description = std::string(call) + " failed with code " + std::to_string(result);
    if (text[0])
        description += std::string(": ") + text;
    throw CCallException(description, result);
}

}  // namespace

// The SDK handle, closed with its last reference.
struct CSDKObject::Handle {
    // Keeps its own Library reference, so the module cannot be freed before the handle is closed.
    Handle(std::shared_ptr<Library> l, ASAP_HANDLE h) : lib(std::move(l)), handle(h) {}
    ~Handle()
    {
        // A null handle is never passed to close, and the result of the close is not checked.
        if (handle)
            lib->objectClose(handle);
    }
    std::shared_ptr<Library> lib;
    ASAP_HANDLE handle;
};

// Copies of a wrapper share one Handle, so the SDK handle is closed once, when the last copy is
// destroyed.
CSDKObject::CSDKObject(std::shared_ptr<Library> library, ASAP_HANDLE handle)
    : library_(library), handle_(std::make_shared<Handle>(std::move(library), handle))
{
}

// A wrapper without a handle throws ASAP_E_INVALIDARG, with what naming the attempted call.
ASAP_HANDLE CSDKObject::Get(const char* what) const
{
    if (!handle_ || !handle_->handle)
        throw CCallException(std::string(what) + " called on an empty object", ASAP_E_INVALIDARG);
    return handle_->handle;
}

const Library& CSDKObject::Lib() const { return *library_; }

// ---- Stream ------------------------------------------------------------------

// Holds the caller's source for as long as the SDK may call back into it.
struct CSDKStream::Source {
    // AddRef on construction and Release on destruction keep the caller's stream alive for as long
    // as this Source lives.
    explicit Source(IStream* s) : stream(s) { stream->AddRef(); }
    ~Source() { stream->Release(); }
    IStream* stream;

    // Each static callback receives the Source as ctx and reports the stream's result as 1 or 0.
    // Each one catches every exception, so none propagates back through the SDK's C calls.
    static int ASAP_CALL OnSeek(void* ctx, unsigned long long offset)
    {
        try { return static_cast<Source*>(ctx)->stream->Seek(offset) ? 1 : 0; } catch (...) { return 0; }
    }
    static int ASAP_CALL OnGetSize(void* ctx, unsigned long long* size)
    {
        try {
            // A null size pointer is reported as a failure.
            if (!size) return 0;
            *size = static_cast<Source*>(ctx)->stream->GetSize();
            return 1;
        } catch (...) { return 0; }
    }
    static int ASAP_CALL OnRead(void* ctx, void* buffer, unsigned long count, unsigned long* countRead)
    {
        try { return static_cast<Source*>(ctx)->stream->Read(buffer, count, countRead) ? 1 : 0; } catch (...) { return 0; }
    }
};

// The wrapper owns the Source whose address was registered as callback context, so that context
// stays valid while any copy of the wrapper lives.
CSDKStream::CSDKStream(std::shared_ptr<Library> library, ASAP_HANDLE handle, std::shared_ptr<Source> source)
    : CSDKObject(std::move(library), handle), source_(std::move(source))
{
}

// ---- Main --------------------------------------------------------------------

CSDKMain CSDKMain::Create(const std::string& libraryPath, const char* connection)
{
    // If creation fails, Check throws and lib loses its last owner, which unloads the module.
    std::shared_ptr<Library> lib = LoadLibraryAt(libraryPath);
    ASAP_HANDLE h = nullptr;
    Check(*lib, lib->mainCreate(connection, &h), "CSDKMain_Create");
    return CSDKMain(lib, h);
}

std::string CSDKMain::GetVersion()
{
    // A version text longer than 255 characters arrives truncated.
    char text[256] = "";
    Check(Lib(), Lib().mainGetVersion(Get("CSDKMain_GetVersion"), text, sizeof text), "CSDKMain_GetVersion");
    return text;
}

CSDKMessage CSDKMain::CreateMessage()
{
    ASAP_HANDLE h = nullptr;
    Check(Lib(), Lib().mainCreateMessage(Get("CSDKMain_CreateMessage"), &h), "CSDKMain_CreateMessage");
    return CSDKMessage(library_, h);
}

CSDKStream CSDKMain::CreateStream(IStream* source)
{
    // A null source is rejected before any SDK call is made.
    if (!source)
        throw CCallException("CSDKStream_Create called without a source", ASAP_E_INVALIDARG);
    ASAP_HANDLE h = nullptr;
    Check(Lib(), Lib().streamCreate(Get("CSDKStream_Create"), &h), "CSDKStream_Create");
    auto src = std::make_shared<CSDKStream::Source>(source);
    // The handle is wrapped before the callbacks are registered. If a setter then fails and Check
    // throws, the wrapper's Handle still closes the new SDK handle.
    CSDKStream stream(library_, h, src);
    Check(Lib(), Lib().streamSetSeek(h, &CSDKStream::Source::OnSeek, src.get()), "CSDKStream_SetSeekCallback");
    Check(Lib(), Lib().streamSetGetSize(h, &CSDKStream::Source::OnGetSize, src.get()), "CSDKStream_SetGetSizeCallback");
    Check(Lib(), Lib().streamSetRead(h, &CSDKStream::Source::OnRead, src.get()), "CSDKStream_SetReadCallback");
    return stream;
}

CSDKClass CSDKMain::ClassifyMessage(CSDKMessage& message, bool flag)
{
    ASAP_HANDLE h = nullptr;
    // The flag is passed as 1 or 0. On success the returned wrapper owns the new class handle.
    Check(Lib(), Lib().mainClassify(Get("CSDKMain_ClassifyMessage"), message.Get("CSDKMain_ClassifyMessage"),
                                    flag ? 1 : 0, &h),
          "CSDKMain_ClassifyMessage");
    return CSDKClass(library_, h);
}

// ---- Message, envelope, recipients -----------------------------------------------

CSDKEnvelope CSDKMessage::GetEnvelope()
{
    ASAP_HANDLE h = nullptr;
    Check(Lib(), Lib().messageGetEnvelope(Get("CSDKMessage_GetEnvelope"), &h), "CSDKMessage_GetEnvelope");
    return CSDKEnvelope(library_, h);
}

void CSDKMessage::SetStream(const CSDKStream& stream)
{
    Check(Lib(), Lib().messageSetStream(Get("CSDKMessage_SetStream"), stream.Get("CSDKMessage_SetStream")),
          "CSDKMessage_SetStream");
    // Keeping a copy of the stream in the message keeps its Source, and so the callback context,
    // alive for as long as the message wrapper.
    stream_ = stream;
}

void CSDKEnvelope::SetMailfrom(const char* address)
{
    // A null address is passed as "", because the SDK rejects null text as an invalid argument.
    Check(Lib(), Lib().envelopeSetMailfrom(Get("CSDKEnvelope_SetMailfrom"), address ? address : ""),
          "CSDKEnvelope_SetMailfrom");
}

void CSDKEnvelope::SetSenderIP(const char* address)
{
    Check(Lib(), Lib().envelopeSetSenderIp(Get("CSDKEnvelope_SetSenderIP"), address ? address : ""),
          "CSDKEnvelope_SetSenderIP");
}

CSDKRecipients CSDKEnvelope::GetRecipients()
{
    ASAP_HANDLE h = nullptr;
    Check(Lib(), Lib().envelopeGetRecipients(Get("CSDKEnvelope_GetRecipients"), &h), "CSDKEnvelope_GetRecipients");
    return CSDKRecipients(library_, h);
}

void CSDKRecipients::Add(const char* address)
{
    Check(Lib(), Lib().recipientsAdd(Get("CSDKRecipients_Add"), address ? address : ""), "CSDKRecipients_Add");
}

// ---- Class -------------------------------------------------------------------

long CSDKClass::GetFlags()
{
    // The getters start their output at 0; if the call fails, Check throws before the value is
    // returned.
    long v = 0;
    Check(Lib(), Lib().classGetFlags(Get("CSDKClass_GetFlags"), &v), "CSDKClass_GetFlags");
    return v;
}

long CSDKClass::GetClass()
{
    long v = 0;
    Check(Lib(), Lib().classGetClass(Get("CSDKClass_GetClass"), &v), "CSDKClass_GetClass");
    return v;
}

long CSDKClass::GetVirusThreatLevel()
{
    long v = 0;
    Check(Lib(), Lib().classGetLevel(Get("CSDKClass_GetVirusThreatLevel"), &v), "CSDKClass_GetVirusThreatLevel");
    return v;
}

std::string CSDKClass::GetRefId()
{
    // Like GetVersion, a reference id longer than 255 characters arrives truncated.
    char text[256] = "";
    Check(Lib(), Lib().classGetRefId(Get("CSDKClass_GetRefId"), text, sizeof text), "CSDKClass_GetRefId");
    return text;
}

}  // namespace ASAPSDK
