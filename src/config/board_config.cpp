#include "config/board_config.h"

#include "config/config_file.h"
#include "console/console.h"

namespace tally {

bool find_users_path(RunConfig& config, const std::string& board_config_file, Console& console) {
    // A file too short to hold the users-file line is as useless to the run
    // as a missing one, and is named the same way.
    std::string why;
    if (read_users_line(board_config_file, config.users_path, why) == UsersLine::FOUND) return true;
    show_open_error(console, config.board_config_path);
    return false;
}

}  // namespace tally
