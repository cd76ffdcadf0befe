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

struct UserRecord {
    std::array<std::uint8_t, kRecordSize> bytes{};

    // The name as shown: the 25-byte field up to its first NUL.
    std::string_view name() const;
    std::uint8_t security_level() const { return bytes[kSecurityLevelOffset]; }
    void set_security_level(std::uint8_t level) { bytes[kSecurityLevelOffset] = level; }
    std::uint16_t uploads() const { return read_u16(kUploadsOffset); }
    std::uint16_t downloads() const { return read_u16(kDownloadsOffset); }
    MbfDouble total_bytes_downloaded() const { return read_mbf(kBytesDownloadedOffset); }
    MbfDouble total_bytes_uploaded() const { return read_mbf(kBytesUploadedOffset); }

private:
    std::uint16_t read_u16(std::size_t offset) const {
        return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
    }
    MbfDouble read_mbf(std::size_t offset) const;
};

}  // namespace tally
