// The locks and condition variables that the runtime libraries linked into
// this library keep in its own image (the unwinder's lock taken at every
// throw, the locale's, the one-time initialisation of function-local
// statics), in place of the threads library's. The linker sends every call
// of theirs to the pthread_mutex_* and pthread_cond_* functions here (see
// CMakeLists.txt). The threads library gives such a lock an event the first
// time two threads meet at it, and a condition variable two semaphores at
// its first wait; nothing destroys these static objects at an unload, so
// every load in which two threads threw at the same moment left an event in
// the host's process. These are slim reader/writer locks and condition
// variables of the platform, which hold no handle.
//
// A lock or condition variable is taken over here when it lies in this
// library's image and is first seen with the threads library's static
// initial value, or is initialised at run time: it then stays here until it
// is destroyed. Every other one (on the heap, or on a stack) is left to the
// threads library.
//
// At the process's end the system has stopped every other thread, perhaps
// while it held one of these locks; the destructors that run then take a
// lock so held as if it were free, rather than wait for good.
#include <windows.h>

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "LockTimes.h"
#include "RuntimeLocks.h"

extern "C" {
int __real_pthread_mutex_init(pthread_mutex_t* m, const pthread_mutexattr_t* a);
int __real_pthread_mutex_destroy(pthread_mutex_t* m);
int __real_pthread_mutex_lock(pthread_mutex_t* m);
int __real_pthread_mutex_trylock(pthread_mutex_t* m);
int __real_pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* at);
int __real_pthread_mutex_unlock(pthread_mutex_t* m);
int __real_pthread_cond_init(pthread_cond_t* c, const pthread_condattr_t* a);
int __real_pthread_cond_destroy(pthread_cond_t* c);
int __real_pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m);
int __real_pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* at);
int __real_pthread_cond_signal(pthread_cond_t* c);
int __real_pthread_cond_broadcast(pthread_cond_t* c);
}

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

enum class Kind { Normal, Recursive, ErrorCheck };

struct Lock {
    void* address;          // null while free
    Kind kind;
    SRWLOCK srw;
    DWORD owner;            // thread id of the holder, 0 when free
    unsigned count;         // holds of a recursive lock
    bool takenOver;         // held at the process's end without the slim lock
};

struct Condition {
    void* address;          // null while free
    SRWLOCK inner;          // held from before a waiter lets its lock go
    CONDITION_VARIABLE variable;
    long waiters;           // threads between taking `inner` and letting it go
    bool closing;           // being destroyed: a wait begun now is not counted
};

// The runtime libraries keep a handful of each.
constexpr int kLocks = 64;
constexpr int kConditions = 16;
Lock g_locks[kLocks];
Condition g_conditions[kConditions];
SRWLOCK g_claims = SRWLOCK_INIT;    // taking an entry or giving one back
bool g_processEnds = false;         // every other thread is stopped

bool InImage(const void* p)
{
    static uintptr_t begin = 0, end = 0;
    if (!__atomic_load_n(&end, __ATOMIC_ACQUIRE)) {
        const auto base = reinterpret_cast<uintptr_t>(&__ImageBase);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + __ImageBase.e_lfanew);
        begin = base;
        __atomic_store_n(&end, base + nt->OptionalHeader.SizeOfImage, __ATOMIC_RELEASE);
    }
    const auto at = reinterpret_cast<uintptr_t>(p);
    return at >= begin && at < end;
}

template <typename Entry, int N>
Entry* Find(Entry (&table)[N], const void* address)
{
    for (Entry& e : table)
        if (__atomic_load_n(&e.address, __ATOMIC_ACQUIRE) == address)
            return &e;
    return nullptr;
}

bool IsStaticMutex(pthread_mutex_t value)
{
    return value == PTHREAD_MUTEX_INITIALIZER || value == PTHREAD_RECURSIVE_MUTEX_INITIALIZER ||
           value == PTHREAD_ERRORCHECK_MUTEX_INITIALIZER;
}

Kind KindOfStatic(pthread_mutex_t value)
{
    if (value == PTHREAD_RECURSIVE_MUTEX_INITIALIZER)
        return Kind::Recursive;
    if (value == PTHREAD_ERRORCHECK_MUTEX_INITIALIZER)
        return Kind::ErrorCheck;
    return Kind::Normal;
}

// The entry of a lock of this image: found, or taken now when `initialise`
// (a run-time initialisation) or the lock still holds a static initial
// value. Null leaves the lock to the threads library.
Lock* LockOf(pthread_mutex_t* m, bool initialise, Kind kind = Kind::Normal)
{
    if (!m || !InImage(m))
        return nullptr;
    if (Lock* l = Find(g_locks, m))
        return l;
    if (!initialise && !IsStaticMutex(__atomic_load_n(m, __ATOMIC_ACQUIRE)))
        return nullptr;
    Lock* taken = nullptr;
    ::AcquireSRWLockExclusive(&g_claims);
    taken = Find(g_locks, m);
    if (!taken) {
        const pthread_mutex_t value = __atomic_load_n(m, __ATOMIC_ACQUIRE);
        if (initialise || IsStaticMutex(value)) {
            taken = Find(g_locks, static_cast<void*>(nullptr));
            if (taken) {
                taken->kind = initialise ? kind : KindOfStatic(value);
                taken->srw = SRWLOCK_INIT;
                taken->owner = 0;
                taken->count = 0;
                taken->takenOver = false;
                __atomic_store_n(&taken->address, static_cast<void*>(m), __ATOMIC_RELEASE);
            }
        }
    }
    ::ReleaseSRWLockExclusive(&g_claims);
    return taken;
}

Condition* ConditionOf(pthread_cond_t* c, bool initialise)
{
    if (!c || !InImage(c))
        return nullptr;
    if (Condition* k = Find(g_conditions, c))
        return k;
    if (!initialise && __atomic_load_n(c, __ATOMIC_ACQUIRE) != PTHREAD_COND_INITIALIZER)
        return nullptr;
    Condition* taken = nullptr;
    ::AcquireSRWLockExclusive(&g_claims);
    taken = Find(g_conditions, c);
    if (!taken && (initialise || __atomic_load_n(c, __ATOMIC_ACQUIRE) == PTHREAD_COND_INITIALIZER)) {
        taken = Find(g_conditions, static_cast<void*>(nullptr));
        if (taken) {
            taken->inner = SRWLOCK_INIT;
            taken->variable = CONDITION_VARIABLE_INIT;
            taken->waiters = 0;
            taken->closing = false;
            __atomic_store_n(&taken->address, static_cast<void*>(c), __ATOMIC_RELEASE);
        }
    }
    ::ReleaseSRWLockExclusive(&g_claims);
    return taken;
}

template <typename Entry>
void GiveBack(Entry* e)
{
    ::AcquireSRWLockExclusive(&g_claims);
    __atomic_store_n(&e->address, static_cast<void*>(nullptr), __ATOMIC_RELEASE);
    ::ReleaseSRWLockExclusive(&g_claims);
}

DWORD OwnerOf(const Lock* l)
{
    return __atomic_load_n(&l->owner, __ATOMIC_RELAXED);
}

void Held(Lock* l)
{
    __atomic_store_n(&l->owner, ::GetCurrentThreadId(), __ATOMIC_RELAXED);
    l->count = 1;
}

// At the process's end: a lock still held is held by a thread the system
// stopped. The caller holds it from now on; the slim lock stays as it is.
void TakeOver(Lock* l)
{
    l->takenOver = true;
    Held(l);
}

// Tries the lock once; EBUSY when another thread holds it.
int TryTake(Lock* l)
{
    if (OwnerOf(l) == ::GetCurrentThreadId()) {
        if (l->kind != Kind::Recursive)
            return EBUSY;
        ++l->count;
        return 0;
    }
    if (!::TryAcquireSRWLockExclusive(&l->srw)) {
        if (!__atomic_load_n(&g_processEnds, __ATOMIC_ACQUIRE))
            return EBUSY;
        TakeOver(l);
        return 0;
    }
    Held(l);
    return 0;
}

// The real-time clock in 100-ns units since 1970, read as the threads
// library reads it (its precise form where the system has one), so that a
// caller that reads the clock after a wait never finds its time not yet come.
long long Now()
{
    using Read = void(WINAPI*)(LPFILETIME);
    static Read read = nullptr;
    if (!__atomic_load_n(&read, __ATOMIC_ACQUIRE)) {
        Read found = nullptr;
        if (HMODULE kernel = ::GetModuleHandleA("kernel32.dll"))
            found = reinterpret_cast<Read>(
                reinterpret_cast<void*>(::GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime")));
        __atomic_store_n(&read, found ? found : &::GetSystemTimeAsFileTime, __ATOMIC_RELEASE);
    }
    FILETIME now;
    read(&now);
    // The file time counts from 1601.
    const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<long long>(ticks) - 116444736000000000LL;
}

// Milliseconds from now until an absolute time of the real-time clock,
// rounded up: 0 only once the time has come.
DWORD MillisecondsUntil(const struct timespec* at)
{
    static_assert(brenvik::kLongestSleepMs == INFINITE - 1, "the longest sleep is one below no time-out");
    return brenvik::MillisecondsUntil(at->tv_sec, at->tv_nsec, Now());
}

// Wakes one waiter or all under the inner lock. At the process's end no
// waiter runs any more and a stopped thread may hold the inner lock: the
// wake then does not wait for it.
void Wake(Condition* k, bool all)
{
    bool held = true;
    if (__atomic_load_n(&g_processEnds, __ATOMIC_ACQUIRE))
        held = ::TryAcquireSRWLockExclusive(&k->inner) != 0;
    else
        ::AcquireSRWLockExclusive(&k->inner);
    if (all)
        ::WakeAllConditionVariable(&k->variable);
    else
        ::WakeConditionVariable(&k->variable);
    if (held)
        ::ReleaseSRWLockExclusive(&k->inner);
}

}  // namespace

extern "C" {

int __wrap_pthread_mutex_init(pthread_mutex_t* m, const pthread_mutexattr_t* a)
{
    if (!m || !InImage(m))
        return __real_pthread_mutex_init(m, a);
    int type = PTHREAD_MUTEX_DEFAULT;
    if (a)
        pthread_mutexattr_gettype(a, &type);
    const Kind kind = type == PTHREAD_MUTEX_RECURSIVE    ? Kind::Recursive
                      : type == PTHREAD_MUTEX_ERRORCHECK ? Kind::ErrorCheck
                                                         : Kind::Normal;
    Lock* l = LockOf(m, true, kind);
    if (!l)
        return __real_pthread_mutex_init(m, a);
    l->kind = kind;
    return 0;
}

int __wrap_pthread_mutex_destroy(pthread_mutex_t* m)
{
    Lock* l = m && InImage(m) ? Find(g_locks, m) : nullptr;
    if (!l)
        return __real_pthread_mutex_destroy(m);
    if (OwnerOf(l))
        return EBUSY;
    GiveBack(l);
    // A later use without an initialisation finds the static value.
    __atomic_store_n(m, PTHREAD_MUTEX_INITIALIZER, __ATOMIC_RELEASE);
    return 0;
}

int __wrap_pthread_mutex_lock(pthread_mutex_t* m)
{
    Lock* l = LockOf(m, false);
    if (!l)
        return __real_pthread_mutex_lock(m);
    if (OwnerOf(l) == ::GetCurrentThreadId()) {
        if (l->kind != Kind::Recursive)
            return EDEADLK;
        ++l->count;
        return 0;
    }
    if (__atomic_load_n(&g_processEnds, __ATOMIC_ACQUIRE))
        return TryTake(l);
    ::AcquireSRWLockExclusive(&l->srw);
    Held(l);
    return 0;
}

int __wrap_pthread_mutex_trylock(pthread_mutex_t* m)
{
    Lock* l = LockOf(m, false);
    return l ? TryTake(l) : __real_pthread_mutex_trylock(m);
}

int __wrap_pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* at)
{
    Lock* l = LockOf(m, false);
    if (!l)
        return __real_pthread_mutex_timedlock(m, at);
    if (!at)
        return EINVAL;
    for (;;) {
        const int r = TryTake(l);
        if (r != EBUSY || OwnerOf(l) == ::GetCurrentThreadId())
            return r == EBUSY ? EDEADLK : r;
        if (MillisecondsUntil(at) == 0)
            return ETIMEDOUT;
        ::Sleep(1);
    }
}

int __wrap_pthread_mutex_unlock(pthread_mutex_t* m)
{
    Lock* l = m && InImage(m) ? Find(g_locks, m) : nullptr;
    if (!l)
        return __real_pthread_mutex_unlock(m);
    if (OwnerOf(l) != ::GetCurrentThreadId())
        return EPERM;
    if (--l->count)
        return 0;
    __atomic_store_n(&l->owner, DWORD(0), __ATOMIC_RELAXED);
    if (l->takenOver)
        l->takenOver = false;
    else
        ::ReleaseSRWLockExclusive(&l->srw);
    return 0;
}

int __wrap_pthread_cond_init(pthread_cond_t* c, const pthread_condattr_t* a)
{
    Condition* k = ConditionOf(c, true);
    return k ? 0 : __real_pthread_cond_init(c, a);
}

int __wrap_pthread_cond_destroy(pthread_cond_t* c)
{
    Condition* k = c && InImage(c) ? Find(g_conditions, c) : nullptr;
    if (!k)
        return __real_pthread_cond_destroy(c);
    // It may be destroyed once no thread is blocked on it: the threads just
    // woken may still be on their way out of the wait, and the entry is not
    // given back before they are out of it. (A thread still blocked here is
    // woken: its caller's wait ends as a spurious one would.) A wait begun
    // after this point (a host thread that waits again at an unload) is not
    // waited for: it stays blocked, rather than the destroy for good. At the
    // process's end a waiter is a thread the system stopped, which never
    // comes out and may hold the inner lock for good.
    if (!__atomic_load_n(&g_processEnds, __ATOMIC_ACQUIRE)) {
        ::AcquireSRWLockExclusive(&k->inner);
        k->closing = true;
        if (__atomic_load_n(&k->waiters, __ATOMIC_ACQUIRE))
            ::WakeAllConditionVariable(&k->variable);
        ::ReleaseSRWLockExclusive(&k->inner);
        while (__atomic_load_n(&k->waiters, __ATOMIC_ACQUIRE))
            ::SwitchToThread();
    }
    GiveBack(k);
    __atomic_store_n(c, PTHREAD_COND_INITIALIZER, __ATOMIC_RELEASE);
    return 0;
}

// A waiter takes the inner lock before it lets its own lock go, and a
// signaller takes it before it wakes: no wake-up falls between the two.
// This works with any lock, this library's or the threads library's.
int __wrap_pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* at)
{
    Condition* k = ConditionOf(c, false);
    if (!k)
        return at ? __real_pthread_cond_timedwait(c, m, at) : __real_pthread_cond_wait(c, m);
    // A recursive lock of this library's is let go whole and taken back as held.
    Lock* l = m && InImage(m) ? Find(g_locks, m) : nullptr;
    unsigned holds = 1;
    if (l && OwnerOf(l) == ::GetCurrentThreadId()) {
        holds = l->count;
        l->count = 1;
    }
    ::AcquireSRWLockExclusive(&k->inner);
    const bool counted = !k->closing;
    if (counted)
        __atomic_add_fetch(&k->waiters, 1, __ATOMIC_ACQ_REL);
    int r = __wrap_pthread_mutex_unlock(m);
    if (r) {
        ::ReleaseSRWLockExclusive(&k->inner);
        if (counted)
            __atomic_sub_fetch(&k->waiters, 1, __ATOMIC_ACQ_REL);
        if (l && holds > 1)
            l->count = holds;
        return r;
    }
    // The sleep sets the thread's last error when it times out; the caller
    // may be between a failed call and its GetLastError.
    const DWORD lastError = ::GetLastError();
    // The system's timer may end a sleep a little before its time: a
    // timed-out sleep whose time has not come sleeps again for the rest.
    bool timedOut = false;
    for (;;) {
        const DWORD ms = at ? MillisecondsUntil(at) : INFINITE;
        if (ms == 0) {
            timedOut = true;
            break;
        }
        if (::SleepConditionVariableSRW(&k->variable, &k->inner, ms, 0))
            break;
        if (::GetLastError() != ERROR_TIMEOUT)
            break;
    }
    ::SetLastError(lastError);
    ::ReleaseSRWLockExclusive(&k->inner);
    // The last touch of the entry: a destroy may give it back from here on.
    if (counted)
        __atomic_sub_fetch(&k->waiters, 1, __ATOMIC_ACQ_REL);
    r = __wrap_pthread_mutex_lock(m);
    if (r)
        return r;
    if (l)
        l->count = holds;
    return timedOut ? ETIMEDOUT : 0;
}

int __wrap_pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m)
{
    return __wrap_pthread_cond_timedwait(c, m, nullptr);
}

int __wrap_pthread_cond_signal(pthread_cond_t* c)
{
    Condition* k = ConditionOf(c, false);
    if (!k)
        return __real_pthread_cond_signal(c);
    Wake(k, false);
    return 0;
}

int __wrap_pthread_cond_broadcast(pthread_cond_t* c)
{
    Condition* k = ConditionOf(c, false);
    if (!k)
        return __real_pthread_cond_broadcast(c);
    Wake(k, true);
    return 0;
}

}  // extern "C"

void brenvik::RuntimeLocksAtProcessEnd()
{
    __atomic_store_n(&g_processEnds, true, __ATOMIC_RELEASE);
}
