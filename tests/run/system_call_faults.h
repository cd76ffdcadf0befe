#pragma once

// Faults at the system calls the platform layer makes, for a whole run in
// this process (support/in_process.h). The test executable is linked with
// the linker's --wrap for every file call src/os/file_posix.cpp makes, so
// each of them passes through here: counted while a FaultPlan is armed,
// and the at-th one of the kind the plan names made to fail. Nothing is
// counted or failed while no plan is armed, so the test's own setup and
// checks see the plain calls. POSIX only.

#include <cstdint>
#include <string>

namespace tally::test {

enum class Fault {
    IO_ERROR,     // EIO from any file call
    DISK_FULL,    // ENOSPC from a call that may need room: a write, a cut, a create, a rename
    SHORT_WRITE,    // a write takes half its bytes (none of a single byte), then the next write finds the disk full
    PARTIAL_WRITE,  // a write takes half its bytes, and the rest when asked again: the program must ask
    INTERRUPTED,    // EINTR from a call a signal may interrupt: the program must try it again
};

// Whether a run that meets the fault must go on as if it had not.
bool must_be_got_past(Fault fault);

std::string fault_name(Fault fault);

// Which calls the at-th counts, and what happens to that one. at 0 only
// counts.
struct FaultPlan {
    Fault fault = Fault::IO_ERROR;
    std::uint64_t at = 0;
};

// Armed while it lives; one at a time (the wrappers' state is one for the
// process, as the calls they stand in for are).
class ArmedFaults {
public:
    explicit ArmedFaults(const FaultPlan& plan);
    ~ArmedFaults();
    ArmedFaults(const ArmedFaults&) = delete;
    ArmedFaults& operator=(const ArmedFaults&) = delete;

    // Calls of the plan's kind so far.
    std::uint64_t calls() const;
    // The call that was failed ("pwrite of 1 byte"), empty while none was.
    std::string failed_call() const;
};

}  // namespace tally::test
