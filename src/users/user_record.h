#pragma once

// PCBoard 14.x users file record.
//
// The users file is a plain sequence of 400-byte records, one per caller,
// with no header: record k (from 0) starts at byte 400 * k. A record is
// held exactly as read; only these fields are given a meaning, and only
// security_level is ever changed. Numbers are little-endian.
//
//   offset  size  field
//        0    25  name, not NUL-terminated (shown up to a NUL if it holds one)
//      107     1  security_level, unsigned, compared only for equality
//      111     2  uploads, unsigned 16-bit file count
//      113     2  downloads, unsigned 16-bit file count
//      208     8  total_bytes_downloaded, MBF double
//      216     8  total_bytes_uploaded, MBF double
//
// Every other byte is opaque and carried through unchanged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "users/mbf.h"

namespace tally {

inline constexpr std::size_t kRecordSize = 400;
inline constexpr std::size_t kNameOffset = 0;
inline constexpr std::size_t kNameSize = 25;
inline constexpr std::size_t kSecurityLevelOffset = 107;
inline constexpr std::size_t kUploadsOffset = 111;
inline constexpr std::size_t kDownloadsOffset = 113;
inline constexpr std::size_t kBytesDownloadedOffset = 208;
inline constexpr std::size_t kBytesUploadedOffset = 216;

// One record where it lies, read in place: the users file hands these
// out of its read buffer, so that judging a caller copies nothing. It
// holds no bytes of its own and lives only as long as the bytes it views.
class UserView {
public:
    UserView() = default;
    explicit UserView(const std::uint8_t* record) : bytes_(record) {}

    // The record's kRecordSize bytes.
    const std::uint8_t* data() const { return bytes_; }

    // The name as shown: the 25-byte field up to its first NUL.
    std::string_view name() const;
    std::uint8_t security_level() const { return bytes_[kSecurityLevelOffset]; }
    std::uint16_t uploads() const { return read_u16(kUploadsOffset); }
    std::uint16_t downloads() const { return read_u16(kDownloadsOffset); }
    MbfDouble total_bytes_downloaded() const { return read_mbf(kBytesDownloadedOffset); }
    MbfDouble total_bytes_uploaded() const { return read_mbf(kBytesUploadedOffset); }

private:
    std::uint16_t read_u16(std::size_t offset) const {
        return static_cast<std::uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
    }
    MbfDouble read_mbf(std::size_t offset) const {
        MbfDouble value;
        std::memcpy(value.bytes.data(), bytes_ + offset, value.bytes.size());
        return value;
    }

    const std::uint8_t* bytes_ = nullptr;
};

inline std::string_view UserView::name() const {
    const auto* first = reinterpret_cast<const char*>(bytes_ + kNameOffset);
    const void* nul = std::memchr(first, '\0', kNameSize);
    return {first, nul == nullptr ? kNameSize : static_cast<std::size_t>(static_cast<const char*>(nul) - first)};
}

// The name without the blanks the board pads it with: as the run's notes
// name a caller and as the journal keeps it (an undo compares with it).
inline std::string_view unpadded_name(UserView user) {
    std::string_view name = user.name();
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return name;
}

// A record of its own: a copy, for whatever must outlive the read buffer
// (and for the tests). Everything that only reads a record takes a
// UserView, which a UserRecord turns into.
struct UserRecord {
    std::array<std::uint8_t, kRecordSize> bytes{};

    operator UserView() const { return UserView(bytes.data()); }

    std::string_view name() const { return view().name(); }
    std::uint8_t security_level() const { return bytes[kSecurityLevelOffset]; }
    void set_security_level(std::uint8_t level) { bytes[kSecurityLevelOffset] = level; }
    std::uint16_t uploads() const { return view().uploads(); }
    std::uint16_t downloads() const { return view().downloads(); }
    MbfDouble total_bytes_downloaded() const { return view().total_bytes_downloaded(); }
    MbfDouble total_bytes_uploaded() const { return view().total_bytes_uploaded(); }

private:
    UserView view() const { return UserView(bytes.data()); }
};

}  // namespace tally
