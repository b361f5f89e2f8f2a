// This library's thread-local storage (see ThreadStorage.cpp).
#pragma once

namespace brenvik {

// Frees the calling thread's variables (at its end).
void EndThreadStorage();
// At the unload: frees the variables of every thread, those still alive
// included, and gives the slot back.
void FreeThreadStorage();

}  // namespace brenvik

namespace __gnu_cxx {
// The C++ runtime's: frees the reserve it keeps for exceptions thrown when
// memory runs out (made at the load, kept for the process's life). Called
// at the unload, when nothing of this library runs any more.
void __freeres() noexcept;
}
