#include "os/clock.h"

#include <ctime>

namespace tally::os {

long long monotonic_ms() {
    timespec ts{};
    // The console asks after every write of the walk; the coarse clock
    // (a few milliseconds fine) costs a fraction of the precise one and is
    // fine enough for frames of 33 ms.
#ifdef CLOCK_MONOTONIC_COARSE
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) == 0)
        return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
#endif
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace tally::os
