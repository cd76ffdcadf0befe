#pragma once

// What the users-file tests share: outcomes by name in failure messages,
// a board of numbered callers, and a record's bytes.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "users/users_file.h"

namespace tally {

inline void PrintTo(WriteBack outcome, std::ostream* out) {
    constexpr const char* names[] = {"WRITTEN", "CHANGED", "LOCKED", "STOPPED", "GONE", "FAILED"};
    *out << names[static_cast<int>(outcome)];
}

inline void PrintTo(ReadStatus status, std::ostream* out) {
    constexpr const char* names[] = {"READ", "LOCKED", "STOPPED"};
    *out << names[static_cast<int>(status)];
}

namespace test {

inline std::vector<Caller> numbered_callers(int count) {
    std::vector<Caller> callers;
    for (int i = 0; i < count; ++i)
        callers.push_back({"CALLER " + std::to_string(i), static_cast<std::uint8_t>(20 + i % 3),
                           static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(3 * i), 1024.0 * i,
                           4096.0 * i});
    return callers;
}

inline std::string record_bytes(UserView user) {
    return std::string(reinterpret_cast<const char*>(user.data()), kRecordSize);
}

}  // namespace test
}  // namespace tally
