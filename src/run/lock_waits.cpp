#include "run/lock_waits.h"

#include <utility>

#include "console/console.h"
#include "users/users_file.h"

namespace tally {

void follow_lock_waits(UsersFile& users, Console& console, WaitingFor waiting_for) {
    users.set_waits({[&console, waiting_for = std::move(waiting_for)](const LockWait& wait) {
                         flush_screen(console);
                         show_waiting(console, waiting_for(wait));
                     },
                     [&console] { flush_screen(console); }, [&console] { clear_waiting(console); }});
    // Output may wait for its reader (a pager, a paused terminal): no
    // record of the board stays locked meanwhile. (The console asks only
    // before a write that may wait: a log written to a file waits for
    // nobody, and keeps the block lock.)
    set_before_output(console, [&users] { users.release_lock(); });
}

void stop_following_lock_waits(Console& console) {
    set_before_output(console, nullptr);
}

}  // namespace tally
