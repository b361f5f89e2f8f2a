// This library's thread-local storage (see ThreadStorage.cpp).
#pragma once

namespace brenvik {

// Frees the calling thread's variables (at its end).
void EndThreadStorage();
// Frees the variables of every thread, those still alive included, and
// gives the slot back.
void FreeThreadStorage();
// Called by the entry point at the unload (not at the process's end): once
// the library's destructors have run too, frees every thread's variables
// and the runtime's reserve for exceptions.
void Unloading();

}  // namespace brenvik

namespace __gnu_cxx {
// The C++ runtime's: frees the reserve it keeps for exceptions thrown when
// memory runs out (made at the load, kept for the process's life). Called
// at the unload, when nothing of this library runs any more.
void __freeres() noexcept;
}
