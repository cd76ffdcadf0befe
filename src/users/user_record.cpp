#include "users/user_record.h"

#include <algorithm>

namespace tally {

std::string_view UserRecord::name() const {
    const auto* first = reinterpret_cast<const char*>(bytes.data() + kNameOffset);
    const char* end = std::find(first, first + kNameSize, '\0');
    return {first, static_cast<std::size_t>(end - first)};
}

MbfDouble UserRecord::read_mbf(std::size_t offset) const {
    MbfDouble value;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), value.bytes.size(), value.bytes.begin());
    return value;
}

}  // namespace tally
