#pragma once

// The screen during a wait for a node's record lock, for a run and an undo
// alike: brought up to date and naming whom it waits for before the wait,
// kept up (a resize) during it, cleared after. And no lock of the users
// file is held while output may wait for its reader.

#include <functional>
#include <string>

#include "users/users_file.h"

namespace tally {

struct Console;

// Whose record the wait is for, as the waiting line names it.
using WaitingFor = std::function<std::string(const LockWait&)>;

void follow_lock_waits(UsersFile& users, Console& console, WaitingFor waiting_for);

// Once the walk is over: the console writes without asking the users file.
void stop_following_lock_waits(Console& console);

}  // namespace tally
