// This library's thread-local storage (see ThreadStorage.cpp).
#pragma once

namespace brenvik {

// Frees the calling thread's variables (at its end).
void EndThreadStorage();
// At the unload: frees the calling thread's variables and gives the slot
// back (the other threads' variables are not reachable any more).
void FreeThreadStorage();

}  // namespace brenvik
