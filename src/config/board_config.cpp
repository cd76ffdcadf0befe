#include "config/board_config.h"

#include <utility>

#include "config/line_reader.h"

namespace tally {

UsersLine read_users_line(const std::string& board_config_file, std::string& users_path, std::string& why) {
    LineReader reader;
    if (!open_line_reader(reader, board_config_file)) {
        why = reader.failure;
        return UsersLine::CANNOT_OPEN;
    }
    // As far as the users-file line and no further.
    std::string line;
    while (reader.lines < kUsersPathLine && read_config_line(reader, line)) continue;
    reader.file.close();
    if (!reader.failure.empty()) {
        why = reader.failure;
        return UsersLine::UNREADABLE;
    }
    if (reader.lines < kUsersPathLine) {
        why = "only " + std::to_string(reader.lines) + (reader.lines == 1 ? " line" : " lines") + ", and line " +
              std::to_string(kUsersPathLine) + " names the users file";
        return UsersLine::TOO_FEW_LINES;
    }
    users_path = std::move(line);
    return UsersLine::FOUND;
}

bool find_users_path(RunConfig& config, const std::string& board_config_file, std::string& why) {
    // A file too short to hold the users-file line is as useless to the run
    // as a missing one.
    return read_users_line(board_config_file, config.users_path, why) == UsersLine::FOUND;
}

}  // namespace tally
