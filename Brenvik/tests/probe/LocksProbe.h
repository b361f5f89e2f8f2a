// The exports of the locks probe library, shared by it and its test.
#pragma once

extern "C" {
// Function-local static met by `threads` threads at once: how many times it
// was built, and how many threads saw a wrong value.
__declspec(dllexport) void ProbeStaticOnce(int threads, int* constructions, int* wrong);
// Every thread adds `rounds` to one counter under a lock: the total.
__declspec(dllexport) long ProbeCounter(int threads, int rounds);
// A recursive lock held twice: 0 when others were kept out until it was let go twice.
__declspec(dllexport) int ProbeRecursive();
// A held timed lock: 0 when a timed try failed after about its time, and succeeded once let go.
__declspec(dllexport) int ProbeTimed(long* waitedMs);
// Producers queue `items` each for one waiting consumer: the number it received.
// Before, a wait with nothing to come: after how long it ended (-1 if it did not time out).
__declspec(dllexport) long ProbeQueue(int producers, int items, long* timedOutAfterMs);
// Every thread throws and catches `each` exceptions: the number caught.
__declspec(dllexport) long ProbeThrows(int threads, int each);
// The calling thread throws and catches `each` exceptions: the number caught.
__declspec(dllexport) long ProbeThrowHere(int each);
// `rounds` timed waits on a condition and timed tries of a held lock, each
// a few milliseconds long: how many of each ended before their time.
__declspec(dllexport) void ProbeEarlyEnds(int rounds, int* conditionEarly, int* lockEarly);
// `threads` threads making timed waits of a few milliseconds at most on one
// condition and timed tries of one lock, while another thread signals and
// broadcasts and another holds the lock on and off, and half as many waiting
// a year ahead: how many of the short ones ended before their time, and how
// many of the long ones the broadcast at the end did not wake within 30 s.
__declspec(dllexport) void ProbeCrowdedWaits(int threads, int rounds, int* early, int* notWoken);
// `rounds` times: a condition made, three threads waiting on it, woken
// together and the condition destroyed at once, while the lock is still
// held, and another one made and used in its place. The rounds done.
__declspec(dllexport) int ProbeDestroyWhileWaking(int rounds);
// Has the library's destructors, at its unload, use the thread's variables
// and throw and catch an exception.
__declspec(dllexport) void ProbeUseAtUnload();
// Starts a thread that takes a lock and keeps it; the destructors at the
// process's end take that lock, then write "ended" to `marker`. Returns once
// the lock is held.
__declspec(dllexport) void ProbeHoldAtProcessEnd(const char* marker);
// Waits on a condition at namespace scope for what never comes (a host
// thread still inside a wait at the unload or the process's end).
__declspec(dllexport) void ProbeWaitForGood();
// The threads that went into ProbeWaitForGood; each such thread is in its
// wait once this returns (it takes the wait's lock).
__declspec(dllexport) int ProbeWaiting();
// Timed waits and tries whose times lie far ahead or behind (FarTimes.h:
// thousands of years, or the first and last seconds of a 32-bit time_t),
// with nanoseconds at their edges: the number of cases that went wrong, each
// named in `report`.
__declspec(dllexport) int ProbeFarTimes(char* report, int size);
// The threads library's calls as the runtime makes them, on more locks and
// conditions of this image than it keeps entries for, on locks of the heap,
// recursive and error-checking ones, destroyed and made again: the number of
// results that differ from the threads library's promise, named in `report`.
__declspec(dllexport) int ProbeSemantics(char* report, int size);
// The thread's last error after each of the runtime's lock, condition and
// once calls: the number of calls that changed it, named in `report`.
__declspec(dllexport) int ProbeLastError(char* report, int size);
}
