/*
 * Reads fields out of a record's raw bytes: the name as a view that lives only as long as the
 * record, MBF numbers as copies.
 */
#include "users/user_record.h"

#include <algorithm>
#include <cstring>

namespace tally {

std::string_view UserRecord::name() const {
    const auto* first = reinterpret_cast<const char*>(bytes.data() + kNameOffset);
    const void* nul = std::memchr(first, '\0', kNameSize);
    // A name that fills all 25 bytes has no NUL, so the length is then the whole field's.
    return {first, nul == nullptr ? kNameSize : static_cast<std::size_t>(static_cast<const char*>(nul) - first)};
}

MbfDouble UserRecord::read_mbf(std::size_t offset) const {
    MbfDouble value;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), value.bytes.size(), value.bytes.begin());
    return value;
}

}  // namespace tally
