// The runtime libraries' locks and condition variables in this library's
// image (see RuntimeLocks.cpp).
#pragma once

namespace brenvik {

// At the process's end, before the destructors run: every other thread is
// stopped, and a lock one of them held is taken as if it were free.
void RuntimeLocksAtProcessEnd();

}  // namespace brenvik
