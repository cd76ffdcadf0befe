#pragma once

// The clock the run's waits and checks are timed by.

namespace tally::os {

// Milliseconds of a clock that never goes back.
long long monotonic_ms();

}  // namespace tally::os
