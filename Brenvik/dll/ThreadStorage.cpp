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

// One thread's variables, by index.
struct ThreadArray {
    uintptr_t size;
    void* data[1];
};

SRWLOCK g_lock = SRWLOCK_INIT;
uintptr_t g_count = 0;                  // indexes given out
DWORD g_slot = TLS_OUT_OF_INDEXES;      // the thread's ThreadArray

ThreadArray* ResizedArray(ThreadArray* array, uintptr_t needed)
{
    const uintptr_t old = array ? array->size : 0;
    uintptr_t size = old * 2;
    if (size < needed)
        size = needed + 32;
    auto* grown = static_cast<ThreadArray*>(
        std::realloc(array, sizeof(ThreadArray) + size * sizeof(void*)));
    if (!grown)
        std::abort();
    std::memset(grown->data + old, 0, (size - old + 1) * sizeof(void*));
    grown->size = size;
    return grown;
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
    if (!array || index > array->size) {
        array = ResizedArray(array, index);
        ::TlsSetValue(g_slot, array);
    }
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
    for (uintptr_t i = 0; i < array->size; ++i)
        FreeVariable(array->data[i]);
    std::free(array);
}

void FreeThreadStorage()
{
    EndThreadStorage();
    if (g_slot != TLS_OUT_OF_INDEXES)
        ::TlsFree(g_slot);
    g_slot = TLS_OUT_OF_INDEXES;
}

}  // namespace brenvik
