// The one-time initialisations of the runtime libraries linked into this
// library, in place of the threads library's. The linker sends every call of
// theirs to pthread_once here (see CMakeLists.txt). The threads library's own
// keeps a record of each thread that calls it, with a duplicate of the
// thread's handle and an event, freed only when that thread ends while the
// library is still loaded. The unwinder of the 32-bit build registers this
// library's frame tables through such a call at every load, on the host's
// loading thread, which outlives the unload: every load left two handles (and
// a thread storage slot) in the host's process. This one keeps nothing per
// thread and holds no handle.
#include <windows.h>

#include <cerrno>

namespace {

// States of a once flag. Zero is the threads library's initial value, and
// one its value once the initialisation ran.
constexpr LONG kNotRun = 0;
constexpr LONG kDone = 1;
constexpr LONG kRunning = 2;

}  // namespace

extern "C" int __wrap_pthread_once(volatile LONG* once, void (*init)(void))
{
    if (!once || !init)
        return EINVAL;
    if (__atomic_load_n(once, __ATOMIC_ACQUIRE) == kDone)
        return 0;
    for (;;) {
        const LONG state = ::InterlockedCompareExchange(once, kRunning, kNotRun);
        if (state == kDone)
            return 0;
        if (state == kNotRun)
            break;
        // Another thread runs it: these initialisations take moments.
        ::Sleep(1);
    }
    try {
        init();
    } catch (...) {
        // Not done: the next caller tries again.
        ::InterlockedExchange(once, kNotRun);
        throw;
    }
    ::InterlockedExchange(once, kDone);
    return 0;
}
