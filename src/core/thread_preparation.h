// What a thread that calls into the Xtra needs made before memory may run out on it.
#pragma once

namespace tw {

// Makes now, while memory can be had, what the C++ runtime and the XML parse would otherwise
// allocate at this thread's first exception and first parse. On Windows that allocation aborts
// the process when it fails, so a thread that first meets it when memory has run out dies just
// where its bad_alloc would have been caught. The first call in the process also throws and
// catches one exception, so that the runtime's process-wide unwinding state is made as well.
// Cheap once a thread has been prepared.
void PrepareThisThreadForLowMemory() noexcept;

}  // namespace tw
