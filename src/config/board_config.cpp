#include "config/board_config.h"

#include "config/config_file.h"
#include "os/file.h"

namespace tally {

bool find_users_path(RunConfig& config, const std::string& board_config_file, std::string& why) {
    // A file too short to hold the users-file line is as useless to the run
    // as a missing one.
    switch (read_users_line(board_config_file, config.users_path)) {
    case UsersLine::FOUND:
        return true;
    case UsersLine::CANNOT_OPEN:
        why = board_config_file + ": " + os::last_error_text();
        return false;
    case UsersLine::TOO_FEW_LINES:
        why = board_config_file + " ends before line 29, which names the users file";
        return false;
    }
    return false;
}

}  // namespace tally
