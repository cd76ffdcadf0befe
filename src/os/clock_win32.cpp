/*
 * Counts milliseconds from system start.
 */
#include "os/clock.h"

#include <windows.h>

namespace tally::os {

long long monotonic_ms() {
    // The 64-bit count does not wrap after 49.7 days.
    return static_cast<long long>(::GetTickCount64());
}

}  // namespace tally::os
