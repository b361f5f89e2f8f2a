// The thread-local storage of this library's code, in place of the
// compiler runtime's emulation. The runtime's keeps each thread's variables
// under a key of the threads library, and making that key the first time
// (at the first exception thrown in a load, for one) leaves two semaphores
// that no unload frees: every load that met an error would leave them in
// the host's process. This one keeps them under a slot of the platform's
// thread storage, which holds no handle and is given back at the unload.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ThreadStorage.h"

namespace {

// The compiler's record of one thread-local variable.
struct EmutlsObject {
    uintptr_t size;
    uintptr_t align;
    union {
        uintptr_t offset;   // 1-based index into each thread's array, 0 until given
        void* ptr;
    } loc;
    void* templ;            // initial bytes, or null for zeros
};

// One thread's variables, by index. Every thread's are linked, so that the
// unload frees those of the threads that outlive it (a host's mail threads).
struct ThreadArray {
    ThreadArray* prev;
    ThreadArray* next;
    uintptr_t size;
    void** data;
};

SRWLOCK g_lock = SRWLOCK_INIT;
uintptr_t g_count = 0;                  // indexes given out
DWORD g_slot = TLS_OUT_OF_INDEXES;      // the thread's ThreadArray
ThreadArray* g_threads = nullptr;       // every thread's, under g_lock
bool g_unloading = false;               // the entry point saw the unload
bool g_destructorsRan = false;          // every destructor of the library ran

ThreadArray* NewArray()
{
    auto* array = static_cast<ThreadArray*>(std::calloc(1, sizeof(ThreadArray)));
    if (!array)
        std::abort();
    ::AcquireSRWLockExclusive(&g_lock);
    array->next = g_threads;
    if (g_threads)
        g_threads->prev = array;
    g_threads = array;
    ::ReleaseSRWLockExclusive(&g_lock);
    return array;
}

void GrowArray(ThreadArray* array, uintptr_t needed)
{
    const uintptr_t old = array->size;
    uintptr_t size = old * 2;
    if (size < needed)
        size = needed + 32;
    auto* grown = static_cast<void**>(std::realloc(array->data, size * sizeof(void*)));
    if (!grown)
        std::abort();
    std::memset(grown + old, 0, (size - old) * sizeof(void*));
    array->data = grown;
    array->size = size;
}

void Unlink(ThreadArray* array)
{
    ::AcquireSRWLockExclusive(&g_lock);
    if (array->prev)
        array->prev->next = array->next;
    else
        g_threads = array->next;
    if (array->next)
        array->next->prev = array->prev;
    ::ReleaseSRWLockExclusive(&g_lock);
}

void* NewVariable(const EmutlsObject* object)
{
    uintptr_t align = object->align < sizeof(void*) ? sizeof(void*) : object->align;
    // The block as allocated is kept just before the aligned address.
    char* block = static_cast<char*>(std::malloc(object->size + align - 1 + sizeof(void*)));
    if (!block)
        std::abort();
    uintptr_t at = (reinterpret_cast<uintptr_t>(block) + sizeof(void*) + align - 1) & ~(align - 1);
    void* variable = reinterpret_cast<void*>(at);
    static_cast<void**>(variable)[-1] = block;
    if (object->templ)
        std::memcpy(variable, object->templ, object->size);
    else
        std::memset(variable, 0, object->size);
    return variable;
}

void FreeVariable(void* variable)
{
    if (variable)
        std::free(static_cast<void**>(variable)[-1]);
}

void FreeArray(ThreadArray* array)
{
    for (uintptr_t i = 0; i < array->size; ++i)
        FreeVariable(array->data[i]);
    std::free(array->data);
    std::free(array);
}

// What this library keeps for the process's life goes at the unload only
// after its destructors, which may still use their thread's variables or
// throw. This object is built before any other, so its destructor runs after
// theirs; the entry point's detach may come before it or after it.
void FreeAtUnload()
{
    brenvik::FreeThreadStorage();
    __gnu_cxx::__freeres();
}

struct LastOfAll {
    ~LastOfAll()
    {
        g_destructorsRan = true;
        if (g_unloading)
            FreeAtUnload();
    }
};
__attribute__((init_priority(101))) LastOfAll g_lastOfAll;

}  // namespace

extern "C" {

void* __emutls_get_address(EmutlsObject* object)
{
    // TlsGetValue clears the thread's last error; a thread-local variable
    // read between a failed call and its GetLastError must not lose it (the
    // runtime's emulation keeps it too).
    const DWORD lastError = ::GetLastError();
    uintptr_t index = __atomic_load_n(&object->loc.offset, __ATOMIC_ACQUIRE);
    if (index == 0) {
        ::AcquireSRWLockExclusive(&g_lock);
        if (g_slot == TLS_OUT_OF_INDEXES) {
            g_slot = ::TlsAlloc();
            if (g_slot == TLS_OUT_OF_INDEXES)
                std::abort();
        }
        index = object->loc.offset;
        if (index == 0) {
            index = ++g_count;
            __atomic_store_n(&object->loc.offset, index, __ATOMIC_RELEASE);
        }
        ::ReleaseSRWLockExclusive(&g_lock);
    }
    auto* array = static_cast<ThreadArray*>(::TlsGetValue(g_slot));
    if (!array) {
        array = NewArray();
        ::TlsSetValue(g_slot, array);
    }
    if (index > array->size)
        GrowArray(array, index);
    void*& variable = array->data[index - 1];
    if (!variable)
        variable = NewVariable(object);
    ::SetLastError(lastError);
    return variable;
}

void __emutls_register_common(EmutlsObject* object, uintptr_t size, uintptr_t align, void* templ)
{
    if (object->size < size) {
        object->size = size;
        object->templ = nullptr;
    }
    if (object->align < align)
        object->align = align;
    if (templ && size == object->size)
        object->templ = templ;
}

}  // extern "C"

namespace brenvik {

void EndThreadStorage()
{
    if (g_slot == TLS_OUT_OF_INDEXES)
        return;
    auto* array = static_cast<ThreadArray*>(::TlsGetValue(g_slot));
    if (!array)
        return;
    ::TlsSetValue(g_slot, nullptr);
    Unlink(array);
    FreeArray(array);
}

void FreeThreadStorage()
{
    // No thread runs this library's code any more: the variables of the
    // threads still alive are freed with the calling thread's.
    ::AcquireSRWLockExclusive(&g_lock);
    ThreadArray* arrays = g_threads;
    g_threads = nullptr;
    ::ReleaseSRWLockExclusive(&g_lock);
    while (arrays) {
        ThreadArray* next = arrays->next;
        FreeArray(arrays);
        arrays = next;
    }
    if (g_slot != TLS_OUT_OF_INDEXES)
        ::TlsFree(g_slot);
    g_slot = TLS_OUT_OF_INDEXES;
}

void Unloading()
{
    g_unloading = true;
    if (g_destructorsRan)
        FreeAtUnload();
}

}  // namespace brenvik
