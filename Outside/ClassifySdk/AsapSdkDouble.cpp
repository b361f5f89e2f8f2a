// Stand-in for the classification service's SDK "asapsdk.dll": the entry
// points of AsapSdkApi.h over objects kept in a handle table, a verdict per
// message taken from a directive line in the message itself (AsapSdkTesting.h),
// failures on request, and counts of what crossed the boundary. Safe for
// concurrent use; no C++ exception leaves an entry point.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "AsapSdkApi.h"
#include "AsapSdkTesting.h"

namespace {

// The version text GetVersion copies out. A caller's buffer that is shorter than this text
// receives a truncated prefix that is still NUL-terminated.
constexpr const char kVersionText[] = "ASAP SDK Version=5.1.0.12 (stand-in)";
// The marker is looked for anywhere in the message content, and the verdict fields are parsed from
// the rest of its line. sizeof counts the NUL, so the code subtracts 1 to get the marker's 12
// characters.
constexpr const char kDirective[] = "X-Asap-Test:";
constexpr size_t kMaxRecords = 20000;   // classifications recorded in full; later ones are only counted

// Live objects per kind. Object's constructor raises the count and its destructor lowers it, so
// the count follows object lifetime, not handles. An envelope counts from the moment its message
// is created, however many handles GetEnvelope later hands out. AsapTest_Reset does not clear
// these counts.
std::atomic<long> g_live[ASAP_KIND_COUNT];
// Classifications in progress at this moment. g_peak holds the highest value seen at once since
// the last reset.
std::atomic<long> g_classifying{0};
std::atomic<long> g_peak{0};
// Performance-counter ticks spent inside entry points, minus time spent in the host's stream
// callbacks. AsapTest_InsideMicroseconds converts the total to microseconds.
std::atomic<long long> g_insideTicks{0};
// Source of the numbered default reference ids. It is never reset, so ids stay distinct across
// AsapTest_Reset calls within one process.
std::atomic<long> g_refCounter{0};

// Base of every object in the handle table. kind selects the g_live slot and lets Find reject a
// handle of the wrong kind.
struct Object {
    explicit Object(int k) : kind(k) { ++g_live[kind]; }
    virtual ~Object() { --g_live[kind]; }
    const int kind;
};

struct MainObject : Object { MainObject() : Object(ASAP_KIND_MAIN) {} };

// The recipient list, shared by its envelope and by every handle that CSDKEnvelope_GetRecipients
// creates for it. lock guards list.
struct RecipientsObject : Object {
    RecipientsObject() : Object(ASAP_KIND_RECIPIENTS) {}
    std::mutex lock;
    std::vector<std::string> list;
};

// Each envelope is created with its own recipients object. The text fields are written by the
// CSDKEnvelope setters and read when a message is classified.
struct EnvelopeObject : Object {
    EnvelopeObject() : Object(ASAP_KIND_ENVELOPE), recipients(std::make_shared<RecipientsObject>()) {}
    std::mutex lock;
    std::string mailfrom, senderIp;
    std::shared_ptr<RecipientsObject> recipients;
};

// The three callbacks and their context pointers, each pair registered by its own SET_CALLBACK
// entry point. Classification needs all three.
struct StreamObject : Object {
    StreamObject() : Object(ASAP_KIND_STREAM) {}
    std::mutex lock;
    ASAP_SEEK_CALLBACK seek = nullptr; void* seekCtx = nullptr;
    ASAP_GETSIZE_CALLBACK getSize = nullptr; void* sizeCtx = nullptr;
    ASAP_READ_CALLBACK read = nullptr; void* readCtx = nullptr;
};

// Each message is created with its own envelope. stream stays null until CSDKMessage_SetStream is
// called. lock guards both pointers, which ClassifyMessage copies out before using them.
struct MessageObject : Object {
    MessageObject() : Object(ASAP_KIND_MESSAGE), envelope(std::make_shared<EnvelopeObject>()) {}
    std::mutex lock;
    std::shared_ptr<EnvelopeObject> envelope;
    std::shared_ptr<StreamObject> stream;
};

// The verdict of one successful classification, read back by the CSDKClass getters.
struct ClassObject : Object {
    ClassObject() : Object(ASAP_KIND_CLASS) {}
    long spamClass = 0, level = 0, flags = 0;
    std::string refId;
};

// Handles, failure requests, records.
struct State {
    std::mutex lock;
    std::unordered_map<ASAP_HANDLE, std::shared_ptr<Object>> objects;
    // Advanced by 16 before each use, so the first handle is 0x1010 and no value is handed out
    // twice in a process.
    uintptr_t nextHandle = 0x1000;
    std::map<std::string, long> calls;
    std::map<std::string, int> failNext;
    std::string lastConnection;
    std::vector<AsapTestMessage> records;
    long recordCount = 0;
};

State& S()
{
    static State* state = new State;   // never destroyed: entry points may run during process exit
    return *state;
}

// Error text of the last failed entry point on this thread. Every counted entry point clears it on
// entry, so it is empty after a success.
thread_local char t_error[512];

// Formats into t_error, truncating at 511 characters. The formats used in this file consume only
// the string argument.
void SetError(const char* fmt, const char* a = "", long n = 0)
{
    std::snprintf(t_error, sizeof t_error, fmt, a, n);
}

// Raw counter value. Only AsapTest_InsideMicroseconds turns differences of these values into time.
long long Ticks()
{
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    return t.QuadPart;
}

// One call of an entry point: counted, timed, failed on request.
class Entry {
public:
    // Clears this thread's error text, counts the call under name, and consumes one pending
    // failure request. The request is used up here, at construction, so a call that later fails
    // its argument checks still spends one of its n failures. Example: after FailNext(name, 2),
    // the first two calls fail and the third proceeds.
    explicit Entry(const char* name) : name_(name), start_(Ticks())
    {
        t_error[0] = '\0';
        State& s = S();
        std::lock_guard<std::mutex> g(s.lock);
        ++s.calls[name];
        auto it = s.failNext.find(name);
        if (it != s.failNext.end() && it->second > 0) {
            --it->second;
            fail_ = true;
        }
    }
    // Adds the call's elapsed ticks minus the excluded callback ticks. This also runs when GUARDED
    // catches an exception, because the destructor runs during unwinding.
    ~Entry() { g_insideTicks += Ticks() - start_ - excluded_; }
    // A failure requested by a test: the error text names the entry point.
    bool Failing()
    {
        // The error text is set only for a requested failure, so a passing call leaves t_error
        // empty.
        if (fail_)
            SetError("%s failed: the classification service refused the request", name_);
        return fail_;
    }
    // ClassifyMessage passes the time spent in the host's stream callbacks here, so that time is
    // charged to the caller rather than to the SDK.
    void Exclude(long long ticks) { excluded_ += ticks; }

private:
    const char* name_;
    long long start_;
    long long excluded_ = 0;
    bool fail_ = false;
};

// The handle is a counter value cast to a pointer and is never dereferenced. Several handles may
// share one object, as GetEnvelope and GetRecipients do, and each handle keeps the object alive
// until that handle is closed.
ASAP_HANDLE AddObject(std::shared_ptr<Object> object)
{
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    s.nextHandle += 16;
    ASAP_HANDLE h = reinterpret_cast<ASAP_HANDLE>(s.nextHandle);
    s.objects[h] = std::move(object);
    return h;
}

// Returns a shared owner, so the object stays alive for the caller even if another thread closes
// the handle meanwhile. It returns null for an unknown or closed handle and for a handle of
// another kind, such as a message handle passed as an envelope. The static cast is valid only
// because kind matched.
template <class T>
std::shared_ptr<T> Find(ASAP_HANDLE h, int kind)
{
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.objects.find(h);
    if (it == s.objects.end() || it->second->kind != kind)
        return nullptr;
    return std::static_pointer_cast<T>(it->second);
}

int InvalidArg(const char* name)
{
    SetError("%s: invalid handle or argument", name);
    return ASAP_E_INVALIDARG;
}

// Copies at most size-1 characters and always adds a terminator. For example, size 4 with "abcdef"
// gives "abc". A null buffer or a size of zero writes nothing.
void CopyOut(const std::string& text, char* buffer, unsigned long size)
{
    if (!buffer || size == 0)
        return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Adapts CopyOut to the fixed char arrays of AsapTestMessage, so long envelope fields are
// truncated to fit.
void CopyField(char* dest, size_t size, const std::string& text) { CopyOut(text, dest, static_cast<unsigned long>(size)); }

// Failure requests from the environment, for a host in another process.
void ReadFailEnvironment()
{
    char buf[1024];
    // A return of 0 means the variable is not set. A value of 1024 characters or more returns the
    // needed size instead of the value. In both cases failNext is left unchanged.
    DWORD n = ::GetEnvironmentVariableA("ASAPSDK_DOUBLE_FAIL", buf, sizeof buf);
    if (n == 0 || n >= sizeof buf)
        return;
    std::string spec(buf, n);
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    size_t pos = 0;
    // Splits the text on ';' into items of the form name or name:count. A missing count means 1,
    // and a non-numeric count gives atoi's 0, which means no failures. Example:
    // "CSDKMain_Create:2;CSDKStream_Create" fails Create twice and Stream_Create once. Empty names
    // are skipped, and a repeated name keeps its last count.
    while (pos < spec.size()) {
        size_t end = spec.find(';', pos);
        if (end == std::string::npos)
            end = spec.size();
        std::string item = spec.substr(pos, end - pos);
        size_t colon = item.find(':');
        std::string name = item.substr(0, colon);
        int count = colon == std::string::npos ? 1 : std::atoi(item.c_str() + colon + 1);
        if (!name.empty())
            s.failNext[name] = count;
        pos = end + 1;
    }
}

// timeoutMs is -1 when the directive has no timeout, because 0 is a valid timeout that fails at
// once.
struct Verdict {
    long spamClass = 0, level = 0, flags = 0;
    std::string refId;
    long delayMs = 0, timeoutMs = -1;
};

// Returns key's number from line, or fallback if the key is absent. A space is put in front of
// both line and key, so only a key at the start of a field matches. Because the match index refers
// to the prefixed string, subtracting 1 maps it back into line. For line "class=3 level=2", "
// level=" is found at 8 and strtol starts at line[14], the "2". A non-numeric value gives 0.
long FieldNumber(const std::string& line, const char* key, long fallback)
{
    std::string k = std::string(" ") + key + "=";
    size_t at = (" " + line).find(k);
    if (at == std::string::npos)
        return fallback;
    return std::strtol(line.c_str() + at + k.size() - 1, nullptr, 10);
}

Verdict ParseDirective(const std::string& content)
{
    Verdict v;
    // Only the first marker counts. Its fields run from just after the colon to the first CR or
    // LF, or to the end of the content.
    size_t at = content.find(kDirective);
    if (at != std::string::npos) {
        size_t end = content.find_first_of("\r\n", at);
        std::string line = content.substr(at + sizeof kDirective - 1,
                                          end == std::string::npos ? std::string::npos : end - at - (sizeof kDirective - 1));
        // Tabs become spaces so that tab-separated fields are found by the space-prefixed
        // searches.
        for (char& c : line)
            if (c == '\t')
                c = ' ';
        v.spamClass = FieldNumber(line, "class", 0);
        v.level = FieldNumber(line, "level", 0);
        v.flags = FieldNumber(line, "flags", 0);
        v.delayMs = FieldNumber(line, "delay", 0);
        v.timeoutMs = FieldNumber(line, "timeout", -1);
        // ref is text and ends at the next space. r indexes the prefixed line, so r+4 lands on the
        // first character after "ref=" in line itself. For example, in " class=1 ref=abc", r is 9
        // and the value starts at line[13].
        size_t r = (" " + line).find(" ref=");
        if (r != std::string::npos) {
            size_t startRef = r + 4;
            size_t stop = line.find(' ', startRef);
            v.refId = line.substr(startRef, stop == std::string::npos ? std::string::npos : stop - startRef);
        }
    }
    // A message with no ref, or an empty one, gets the next numbered id. This runs before the
    // timeout check, so a timed-out classification also uses up a number.
    if (v.refId.empty())
        v.refId = "ASAP-" + std::to_string(++g_refCounter);
    return v;
}

// Counts every classification but keeps only the first kMaxRecords. As a result,
// AsapTest_MessageCount can exceed what AsapTest_GetMessage can return.
void Record(const AsapTestMessage& m)
{
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    ++s.recordCount;
    if (s.records.size() < kMaxRecords)
        s.records.push_back(m);
}

// Counts one classification for as long as this object lives. The loop raises g_peak to the
// current count unless another thread has already stored a higher value; compare_exchange_weak
// reloads peak after each failure.
struct Classifying {
    Classifying()
    {
        long now = ++g_classifying;
        long peak = g_peak.load();
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
        }
    }
    ~Classifying() { --g_classifying; }
};

}  // namespace

// Wraps an entry-point body so that any exception ends as ASAP_E_FAILED with an error text.
// __func__ names the enclosing entry point, and any Entry in the body is destroyed before the
// handler runs.
#define GUARDED(body)                                                      \
    try {                                                                  \
        body                                                               \
    } catch (...) {                                                        \
        SetError("%s: internal failure", __func__);                        \
        return ASAP_E_FAILED;                                              \
    }

extern "C" {

// The output is nulled first, so every failure leaves it null. Argument checks run before the
// failure request here, and the connection text is recorded even when the call then fails. Only a
// connection that starts with exactly "ServerAddress=" (14 characters) succeeds.
int ASAP_CALL CSDKMain_Create(const char* connection, ASAP_HANDLE* main)
{
    GUARDED(
        Entry e("CSDKMain_Create");
        if (main) *main = nullptr;
        if (!connection || !main) return InvalidArg("CSDKMain_Create");
        {
            State& s = S();
            std::lock_guard<std::mutex> g(s.lock);
            s.lastConnection = connection;
        }
        if (e.Failing()) return ASAP_E_FAILED;
        if (std::strncmp(connection, "ServerAddress=", 14) != 0) {
            SetError("%s failed: the connection has no server address", "CSDKMain_Create");
            return ASAP_E_FAILED;
        }
        *main = AddObject(std::make_shared<MainObject>());
        return ASAP_OK;)
}

// The version text is fixed; the only requirement is that main is a live main handle.
int ASAP_CALL CSDKMain_GetVersion(ASAP_HANDLE main, char* buffer, unsigned long size)
{
    GUARDED(
        Entry e("CSDKMain_GetVersion");
        if (e.Failing()) return ASAP_E_FAILED;
        if (!Find<MainObject>(main, ASAP_KIND_MAIN) || !buffer || !size) return InvalidArg("CSDKMain_GetVersion");
        CopyOut(kVersionText, buffer, size);
        return ASAP_OK;)
}

// The new message brings its own envelope and recipients, so the live counts of all three kinds
// rise by one.
int ASAP_CALL CSDKMain_CreateMessage(ASAP_HANDLE main, ASAP_HANDLE* message)
{
    GUARDED(
        Entry e("CSDKMain_CreateMessage");
        if (message) *message = nullptr;
        if (e.Failing()) return ASAP_E_FAILED;
        if (!Find<MainObject>(main, ASAP_KIND_MAIN) || !message) return InvalidArg("CSDKMain_CreateMessage");
        *message = AddObject(std::make_shared<MessageObject>());
        return ASAP_OK;)
}

// Validates the arguments, copies the envelope into a record, reads the whole stream through the
// callbacks, parses the directive, and returns a new class handle. Every outcome after the
// argument checks adds exactly one record, whether it is a success or a stream or timeout failure;
// earlier failures add none.
int ASAP_CALL CSDKMain_ClassifyMessage(ASAP_HANDLE main, ASAP_HANDLE message, int flag, ASAP_HANDLE* classObject)
{
    GUARDED(
        Entry e("CSDKMain_ClassifyMessage");
        if (classObject) *classObject = nullptr;
        if (e.Failing()) return ASAP_E_FAILED;
        auto msg = Find<MessageObject>(message, ASAP_KIND_MESSAGE);
        if (!Find<MainObject>(main, ASAP_KIND_MAIN) || !msg || !classObject) return InvalidArg("CSDKMain_ClassifyMessage");
        Classifying busy;
        std::shared_ptr<StreamObject> stream;
        std::shared_ptr<EnvelopeObject> env;
        { std::lock_guard<std::mutex> g(msg->lock); stream = msg->stream; env = msg->envelope; }
        AsapTestMessage rec = {};
        {
            // The envelope lock is taken before the recipients lock, and this is the only place
            // that holds both. Recipients are joined as "a\nb\n" and truncated to the record's
            // 2047 characters.
            std::lock_guard<std::mutex> g(env->lock);
            CopyField(rec.mailfrom, sizeof rec.mailfrom, env->mailfrom);
            CopyField(rec.senderIp, sizeof rec.senderIp, env->senderIp);
            std::lock_guard<std::mutex> g2(env->recipients->lock);
            std::string all;
            for (const auto& r : env->recipients->list) all += r + "\n";
            CopyField(rec.recipients, sizeof rec.recipients, all);
        }
        rec.classifyFlag = flag;
        if (!stream || !stream->seek || !stream->getSize || !stream->read) {
            // A stream that lacks any one of its three callbacks counts as unreadable.
            SetError("%s failed: the message has no readable stream", "CSDKMain_ClassifyMessage");
            rec.result = ASAP_E_STREAM;
            Record(rec);
            return ASAP_E_STREAM;
        }
        // Read the whole message through the callbacks; their time is the caller's.
        std::string content;
        long long cbStart = Ticks();
        bool ok = stream->seek(stream->seekCtx, 0) != 0;
        unsigned long long size = 0;
        ok = ok && stream->getSize(stream->sizeCtx, &size) != 0;
        char buf[65536];
        while (ok) {
            // Reads 64 KiB chunks until a read reports zero bytes. The size from getSize is only
            // recorded and does not bound the reading, so sizeReported and bytesRead may differ.
            // If seek or getSize fails, ok is false and the loop never runs.
            unsigned long got = 0;
            // A read callback that returns 0 fails the classification; the bytes read so far still
            // show in bytesRead.
            if (!stream->read(stream->readCtx, buf, sizeof buf, &got)) { ok = false; break; }
            if (got == 0) break;
            // Clamps a reported count larger than the buffer, so only the buffer's bytes are
            // appended.
            if (got > sizeof buf) got = sizeof buf;
            content.append(buf, got);
        }
        e.Exclude(Ticks() - cbStart);
        rec.sizeReported = size;
        rec.bytesRead = content.size();
        if (!ok) {
            // A stream failure record keeps an empty refId.
            SetError("%s failed: the message stream could not be read", "CSDKMain_ClassifyMessage");
            rec.result = ASAP_E_STREAM;
            Record(rec);
            return ASAP_E_STREAM;
        }
        Verdict v = ParseDirective(content);
        if (v.delayMs > 0) ::Sleep(static_cast<DWORD>(v.delayMs));
        if (v.timeoutMs >= 0) {
            ::Sleep(static_cast<DWORD>(v.timeoutMs));
            // delay and timeout add up: delay=100 timeout=50 sleeps 150 ms and then fails. Both
            // sleeps count as time inside the SDK and keep this call in the concurrent count,
            // which lets tests produce overlapping classifications.
            SetError("%s failed: the classification service did not answer in time", "CSDKMain_ClassifyMessage");
            rec.result = ASAP_E_TIMEOUT;
            Record(rec);
            return ASAP_E_TIMEOUT;
        }
        auto cls = std::make_shared<ClassObject>();
        cls->spamClass = v.spamClass;
        cls->level = v.level;
        cls->flags = v.flags;
        cls->refId = v.refId;
        CopyField(rec.refId, sizeof rec.refId, v.refId);
        rec.result = ASAP_OK;
        Record(rec);
        *classObject = AddObject(cls);
        return ASAP_OK;)
}

// Each call adds a new handle to the message's single envelope. Every such handle needs its own
// close, while the envelope lives on until its message and all of its handles are gone.
int ASAP_CALL CSDKMessage_GetEnvelope(ASAP_HANDLE message, ASAP_HANDLE* envelope)
{
    GUARDED(
        Entry e("CSDKMessage_GetEnvelope");
        if (envelope) *envelope = nullptr;
        if (e.Failing()) return ASAP_E_FAILED;
        auto msg = Find<MessageObject>(message, ASAP_KIND_MESSAGE);
        if (!msg || !envelope) return InvalidArg("CSDKMessage_GetEnvelope");
        *envelope = AddObject(msg->envelope);
        return ASAP_OK;)
}

// Replaces any earlier stream. The message shares the stream object, so closing the stream handle
// afterwards leaves the stream attached.
int ASAP_CALL CSDKMessage_SetStream(ASAP_HANDLE message, ASAP_HANDLE stream)
{
    GUARDED(
        Entry e("CSDKMessage_SetStream");
        if (e.Failing()) return ASAP_E_FAILED;
        auto msg = Find<MessageObject>(message, ASAP_KIND_MESSAGE);
        auto st = Find<StreamObject>(stream, ASAP_KIND_STREAM);
        if (!msg || !st) return InvalidArg("CSDKMessage_SetStream");
        std::lock_guard<std::mutex> g(msg->lock);
        msg->stream = st;
        return ASAP_OK;)
}

namespace {
// Shared body of the two envelope setters. field picks the member to write, and name is the
// exported name under which the call is counted and failed. Null text is an invalid argument.
int SetEnvelopeText(const char* name, ASAP_HANDLE envelope, const char* text, std::string EnvelopeObject::*field)
{
    Entry e(name);
    if (e.Failing()) return ASAP_E_FAILED;
    auto env = Find<EnvelopeObject>(envelope, ASAP_KIND_ENVELOPE);
    if (!env || !text) return InvalidArg(name);
    std::lock_guard<std::mutex> g(env->lock);
    (*env).*field = text;
    return ASAP_OK;
}
}  // namespace

int ASAP_CALL CSDKEnvelope_SetMailfrom(ASAP_HANDLE envelope, const char* address)
{
    GUARDED(return SetEnvelopeText("CSDKEnvelope_SetMailfrom", envelope, address, &EnvelopeObject::mailfrom);)
}

int ASAP_CALL CSDKEnvelope_SetSenderIP(ASAP_HANDLE envelope, const char* address)
{
    GUARDED(return SetEnvelopeText("CSDKEnvelope_SetSenderIP", envelope, address, &EnvelopeObject::senderIp);)
}

// Like GetEnvelope, each call adds a new handle to the envelope's single shared recipients object.
int ASAP_CALL CSDKEnvelope_GetRecipients(ASAP_HANDLE envelope, ASAP_HANDLE* recipients)
{
    GUARDED(
        Entry e("CSDKEnvelope_GetRecipients");
        if (recipients) *recipients = nullptr;
        if (e.Failing()) return ASAP_E_FAILED;
        auto env = Find<EnvelopeObject>(envelope, ASAP_KIND_ENVELOPE);
        if (!env || !recipients) return InvalidArg("CSDKEnvelope_GetRecipients");
        *recipients = AddObject(env->recipients);
        return ASAP_OK;)
}

// Appends in call order, duplicates included, and the record lists recipients in that order.
int ASAP_CALL CSDKRecipients_Add(ASAP_HANDLE recipients, const char* address)
{
    GUARDED(
        Entry e("CSDKRecipients_Add");
        if (e.Failing()) return ASAP_E_FAILED;
        auto list = Find<RecipientsObject>(recipients, ASAP_KIND_RECIPIENTS);
        if (!list || !address) return InvalidArg("CSDKRecipients_Add");
        std::lock_guard<std::mutex> g(list->lock);
        list->list.push_back(address);
        return ASAP_OK;)
}

// A new stream has no callbacks yet; all three must be set before a message using it can be
// classified.
int ASAP_CALL CSDKStream_Create(ASAP_HANDLE main, ASAP_HANDLE* stream)
{
    GUARDED(
        Entry e("CSDKStream_Create");
        if (stream) *stream = nullptr;
        if (e.Failing()) return ASAP_E_FAILED;
        if (!Find<MainObject>(main, ASAP_KIND_MAIN) || !stream) return InvalidArg("CSDKStream_Create");
        *stream = AddObject(std::make_shared<StreamObject>());
        return ASAP_OK;)
}

// Defines one callback setter. A null callback is rejected, while ctx is stored as given, null
// included, and passed back to the callback.
#define SET_CALLBACK(fn, type, member, ctxMember)                                  \
    int ASAP_CALL fn(ASAP_HANDLE stream, type callback, void* ctx)                 \
    {                                                                              \
        GUARDED(                                                                   \
            Entry e(#fn);                                                          \
            if (e.Failing()) return ASAP_E_FAILED;                                 \
            auto st = Find<StreamObject>(stream, ASAP_KIND_STREAM);                \
            if (!st || !callback) return InvalidArg(#fn);                          \
            std::lock_guard<std::mutex> g(st->lock);                               \
            st->member = callback;                                                 \
            st->ctxMember = ctx;                                                   \
            return ASAP_OK;)                                                       \
    }

SET_CALLBACK(CSDKStream_SetSeekCallback, ASAP_SEEK_CALLBACK, seek, seekCtx)
SET_CALLBACK(CSDKStream_SetGetSizeCallback, ASAP_GETSIZE_CALLBACK, getSize, sizeCtx)
SET_CALLBACK(CSDKStream_SetReadCallback, ASAP_READ_CALLBACK, read, readCtx)

#define CLASS_NUMBER(fn, member)                                                   \
    int ASAP_CALL fn(ASAP_HANDLE classObject, long* value)                         \
    {                                                                              \
        GUARDED(                                                                   \
            Entry e(#fn);                                                          \
            if (value) *value = 0;                                                 \
            if (e.Failing()) return ASAP_E_FAILED;                                 \
            auto cls = Find<ClassObject>(classObject, ASAP_KIND_CLASS);            \
            if (!cls || !value) return InvalidArg(#fn);                            \
            *value = cls->member;                                                  \
            return ASAP_OK;)                                                       \
    }

CLASS_NUMBER(CSDKClass_GetFlags, flags)
CLASS_NUMBER(CSDKClass_GetClass, spamClass)
CLASS_NUMBER(CSDKClass_GetVirusThreatLevel, level)

int ASAP_CALL CSDKClass_GetRefId(ASAP_HANDLE classObject, char* buffer, unsigned long size)
{
    // The buffer is emptied before any check, so a failing call leaves "" whenever a buffer was
    // given.
    GUARDED(
        Entry e("CSDKClass_GetRefId");
        if (buffer && size) buffer[0] = '\0';
        if (e.Failing()) return ASAP_E_FAILED;
        auto cls = Find<ClassObject>(classObject, ASAP_KIND_CLASS);
        if (!cls || !buffer || !size) return InvalidArg("CSDKClass_GetRefId");
        CopyOut(cls->refId, buffer, size);
        return ASAP_OK;)
}

// Removes this one handle only. The object outlives it while a message, an envelope or another
// handle still shares it. A closed or unknown handle gives ASAP_E_INVALIDARG.
int ASAP_CALL CSDKObject_Close(ASAP_HANDLE object)
{
    GUARDED(
        Entry e("CSDKObject_Close");
        std::shared_ptr<Object> gone;   // destroyed after the lock is left
        {
            State& s = S();
            std::lock_guard<std::mutex> g(s.lock);
            auto it = s.objects.find(object);
            if (it == s.objects.end()) { SetError("%s: invalid handle or argument", "CSDKObject_Close"); return ASAP_E_INVALIDARG; }
            gone = std::move(it->second);
            s.objects.erase(it);
        }
        return ASAP_OK;)
}

// Not wrapped in Entry, so it neither counts as a call nor clears the text it reports. It reads
// the calling thread's text, so it must run on the thread whose call failed.
void ASAP_CALL ASAP_GetLastErrorText(char* buffer, unsigned long size)
{
    CopyOut(t_error, buffer, size);
}

// ---- Test-only exports -------------------------------------------------------

void __stdcall AsapTest_Reset(void)
{
    // Clears call counts, pending failures, the last connection, the records, the peak and the
    // inside time. Handles, live objects, the in-progress count and the reference-id counter are
    // kept.
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    s.calls.clear();
    s.failNext.clear();
    s.lastConnection.clear();
    s.records.clear();
    s.recordCount = 0;
    g_peak = 0;
    g_insideTicks = 0;
}

// Replaces, rather than adds to, any pending count. A count of 0 or less cancels the request,
// since Entry fails only on a positive count.
void __stdcall AsapTest_FailNext(const char* entryPoint, int count)
{
    if (!entryPoint)
        return;
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    s.failNext[entryPoint] = count;
}

// A null name looks up "", which no entry point uses, so the result is 0, as for an entry point
// never called.
long __stdcall AsapTest_CallCount(const char* entryPoint)
{
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.calls.find(entryPoint ? entryPoint : "");
    return it == s.calls.end() ? 0 : it->second;
}

// -1 marks a kind outside 0 to ASAP_KIND_COUNT-1.
long __stdcall AsapTest_LiveObjects(int kind)
{
    return kind >= 0 && kind < ASAP_KIND_COUNT ? g_live[kind].load() : -1;
}

long __stdcall AsapTest_PeakClassifications(void) { return g_peak.load(); }

unsigned long long __stdcall AsapTest_InsideMicroseconds(void)
{
    // Divides ticks by the counter frequency. For example, 30000 ticks at 10000000 per second give
    // 3000 microseconds. A total of 0 or less reports 0.
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    long long t = g_insideTicks.load();
    return t <= 0 ? 0 : static_cast<unsigned long long>(t) * 1000000ULL / static_cast<unsigned long long>(f.QuadPart);
}

void __stdcall AsapTest_LastConnection(char* buffer, unsigned long size)
{
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    CopyOut(s.lastConnection, buffer, size);
}

long __stdcall AsapTest_MessageCount(void)
{
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    return s.recordCount;
}

// index runs over retained records only, so it never exceeds kMaxRecords-1. Returns 0 for a null
// out or an index out of range, and 1 after copying the record.
int __stdcall AsapTest_GetMessage(long index, AsapTestMessage* out)
{
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    if (!out || index < 0 || static_cast<size_t>(index) >= s.records.size())
        return 0;
    *out = s.records[static_cast<size_t>(index)];
    return 1;
}

}  // extern "C"

// Thread attach and detach notifications are turned off. The failure variable is read once, at
// load, so changing it later has no effect in this process.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        ::DisableThreadLibraryCalls(instance);
        ReadFailEnvironment();
    }
    return TRUE;
}
