#pragma once

#include <QtGlobal>
#include <cstddef>
#include <functional>
#include <malloc.h>

// AddressSanitizer's count of the bytes allocated, where its runtime is linked in. Looked up
// at run time, since the sanitizer build instruments only the program's code: a test's own
// code is compiled without the sanitizer and cannot tell from its macros.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

// Bytes the program holds on the heap now. The resident size would not do: under
// AddressSanitizer freed blocks wait in a quarantine of up to 256 MiB before reuse, so
// resident memory climbs for a while although nothing is kept; and there the C library's
// own count sees none of the sanitizer's allocations.
inline qint64 heapInUse() {
    if (__sanitizer_get_current_allocated_bytes)
        return qint64(__sanitizer_get_current_allocated_bytes());
    const struct mallinfo2 m = ::mallinfo2();
    return qint64(m.uordblks + m.hblkhd);
}

// What the heap grew by over three more rounds of the same load, after a first round that
// filled Qt's caches.
inline qint64 heapGrowthOver(const std::function<void()>& round) {
    round();
    const qint64 warmedUp = heapInUse();
    for (int i = 0; i < 3; ++i)
        round();
    return heapInUse() - warmedUp;
}
