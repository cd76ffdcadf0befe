#include "config/board_config.h"

#include "config/config_file.h"
#include "os/file.h"

namespace tally {

bool find_users_path(RunConfig& config, const std::string& board_config_file, std::string& why) {
    // A file too short to hold the users-file line is as useless to the run
    // as a missing one.
    return read_users_line(board_config_file, config.users_path, why) == UsersLine::FOUND;
}

}  // namespace tally
