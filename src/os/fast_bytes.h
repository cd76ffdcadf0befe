#pragma once

// Many bytes at a time, for the few loops that every caller's record or
// line passes through: eight as one word, or sixteen as one vector. These
// are the program's only vector types and intrinsics: g++ and clang++ work
// on a vector_size(16) value lane by lane (SSE2 on x86-64, NEON on 64-bit
// ARM), and each `__SSE2__` branch has a plain twin giving the same
// result. Where sixteen-byte vectors are not the ABI's own (32-bit x86,
// built for any CPU, has no vector registers by default), a vector value
// would cross the inline helpers' calls in a form the compiler warns of
// (-Wpsabi): there Bytes16 is a plain array of sixteen bytes with the same
// operations, lane by lane. Header-only, with no system call: any room may
// include it in its own .cpp files, and no public header does, so that the
// rooms' interfaces stay plain C++. Each section says what its helpers are
// for.
//
// TALLY_PORTABLE_BYTES (the CMake option of that name) builds the plain
// twins on any machine, in place of the vector forms: the build in which
// the tests that hold the two alike run the twins where a PC can run them.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tally::fast_bytes {

// ---- Eight bytes as one word ------------------------------------------
//
// Plain C++ on any machine: a text that is mostly printable is passed over
// a word at a time, and only the rest byte by byte.

inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kTops = 0x8080808080808080u;

// The eight bytes at eight, in the machine's order.
inline std::uint64_t word_at(const char* eight) {
    std::uint64_t word = 0;
    std::memcpy(&word, eight, sizeof word);
    return word;
}

// Whether one of the word's bytes is below `limit` (at most 0x80): the
// subtraction borrows into a byte's top bit only from such a byte, or from
// a borrow that one below it started.
inline bool has_byte_below(std::uint64_t word, std::uint8_t limit) {
    return ((word - kOnes * limit) & ~word & kTops) != 0;
}

// Whether one of the word's bytes is a control byte, DEL or a backslash:
// what the journal writes as \xHH. A name as the board keeps names has
// none, and a word of it is copied as it is (a move's journal line made
// so takes 34 ns in place of 43, on the bench board's names).
inline bool needs_journal_escape(std::uint64_t word) {
    return has_byte_below(word, 0x20) || has_byte_below(word ^ (kOnes * 0x7F), 1) ||
           has_byte_below(word ^ (kOnes * '\\'), 1);
}

// ---- Sixteen-byte values ----------------------------------------------

#if defined(__SSE2__) && !defined(TALLY_PORTABLE_BYTES)
#define TALLY_FAST_BYTES_SSE2 1
#else
#define TALLY_FAST_BYTES_SSE2 0
#endif

#if (defined(__SSE2__) || defined(__aarch64__)) && !defined(TALLY_PORTABLE_BYTES)
#define TALLY_FAST_BYTES_VECTORS 1

using Bytes16 = signed char __attribute__((vector_size(16)));
using Unsigned16 = unsigned char __attribute__((vector_size(16)));
using Words16 = std::uint64_t __attribute__((vector_size(16)));
using Chars16 = char __attribute__((vector_size(16)));

// Through Unaligned16 the bytes are read and written anywhere in memory,
// as char is.
struct [[gnu::packed, gnu::may_alias]] Unaligned16 {
    Bytes16 bytes;
};

inline Bytes16 load16(const char* sixteen) {
    return reinterpret_cast<const Unaligned16*>(sixteen)->bytes;
}

inline void store16(char* sixteen, Bytes16 bytes) {
    reinterpret_cast<Unaligned16*>(sixteen)->bytes = bytes;
}

inline Bytes16 blanks16() {
    return Bytes16{} + ' ';
}

// Lanes of printable ASCII (0x20-0x7E) set: moved up by 0x60, those bytes
// are the signed numbers up to -34.
inline Bytes16 printable_lanes(Bytes16 bytes) {
    return reinterpret_cast<Bytes16>(reinterpret_cast<Unsigned16>(bytes) + 0x60) < -33;
}

inline bool every_lane(Bytes16 lanes) {
#if TALLY_FAST_BYTES_SSE2
    // The lanes' top bits in one instruction (this and printable_length's
    // SSE2 branch together: 2 ms of LOCAL's 59 at 1,000,000 callers).
    return __builtin_ia32_pmovmskb128(reinterpret_cast<Chars16>(lanes)) == 0xFFFF;
#else
    const auto words = reinterpret_cast<Words16>(lanes);
    return (words[0] & words[1]) == ~std::uint64_t{0};
#endif
}

#else
#define TALLY_FAST_BYTES_VECTORS 0

// The plain twin: sixteen bytes as an array, each operation lane by lane;
// a lane that a test sets is -1, as a vector comparison sets it.
struct Bytes16 {
    signed char lane[16];
    signed char operator[](std::size_t at) const { return lane[at]; }
};

inline Bytes16& operator&=(Bytes16& bytes, const Bytes16& mask) {
    for (std::size_t at = 0; at < 16; ++at) bytes.lane[at] = static_cast<signed char>(bytes.lane[at] & mask.lane[at]);
    return bytes;
}

inline Bytes16 operator&(Bytes16 bytes, const Bytes16& mask) {
    return bytes &= mask;
}

inline Bytes16 load16(const char* sixteen) {
    Bytes16 bytes;
    std::memcpy(bytes.lane, sixteen, sizeof bytes.lane);
    return bytes;
}

inline void store16(char* sixteen, const Bytes16& bytes) {
    std::memcpy(sixteen, bytes.lane, sizeof bytes.lane);
}

inline Bytes16 blanks16() {
    Bytes16 blanks;
    std::memset(blanks.lane, ' ', sizeof blanks.lane);
    return blanks;
}

inline Bytes16 printable_lanes(const Bytes16& bytes) {
    Bytes16 lanes;
    for (std::size_t at = 0; at < 16; ++at)
        lanes.lane[at] = static_cast<signed char>(bytes.lane[at] >= 0x20 && bytes.lane[at] < 0x7F ? -1 : 0);
    return lanes;
}

inline bool every_lane(const Bytes16& lanes) {
    for (const signed char lane : lanes.lane)
        if (lane != -1) return false;
    return true;
}
#endif

// ---- The console's list window: lines of 16 to 48 bytes ----------------
//
// A caller's name field and a rule's message are each 16 to 48 bytes: as
// three loads, the later ones overlapping the earlier where it is shorter,
// one is looked at and copied without a loop or a call to memcpy (the
// usual line written so saves 14 ms of LOCAL's 59, 10 of 57 on a
// terminal, at 1,000,000 callers; against the rows' general writes).

struct Piece {
    Bytes16 head, middle, tail;
    std::size_t middle_at, tail_at;
};

inline std::size_t middle_at(std::size_t size) {
    return size - 16 < 16 ? size - 16 : 16;
}

// The piece of 16 to 48 bytes at text.
inline Piece piece(const char* text, std::size_t size) {
    return {load16(text), load16(text + middle_at(size)), load16(text + size - 16), middle_at(size), size - 16};
}

// Whether every byte of the piece is printable ASCII.
inline bool printable(const Piece& piece) {
    return every_lane(printable_lanes(piece.head) & printable_lanes(piece.middle) & printable_lanes(piece.tail));
}

// The piece's bytes at out (which has room for all of them).
inline void put(char* out, const Piece& piece) {
    store16(out, piece.head);
    store16(out + piece.middle_at, piece.middle);
    store16(out + piece.tail_at, piece.tail);
}

// Blanks over the 16 to 64 bytes at out, in four stores.
inline void blank_16_to_64(char* out, std::size_t size) {
    const Bytes16 blanks = blanks16();
    store16(out, blanks);
    store16(out + (size - 16 < 16 ? size - 16 : 16), blanks);
    store16(out + (size - 16 < 32 ? size - 16 : 32), blanks);
    store16(out + size - 16, blanks);
}

// The length without the blanks it ends in of 16 to 48 bytes of printable
// ASCII: with SSE2, the bytes that are not blank as one mask, a bit a
// byte, whose highest bit is the last of them; else byte by byte from
// the end.
inline std::size_t printable_length(const char* text, std::size_t size) {
#if TALLY_FAST_BYTES_SSE2
    const Piece pieces = piece(text, size);
    auto not_blank = [](Bytes16 bytes) -> std::uint64_t {
        return static_cast<std::uint16_t>(~__builtin_ia32_pmovmskb128(reinterpret_cast<Chars16>(bytes == blanks16())));
    };
    const std::uint64_t bits = not_blank(pieces.head) | not_blank(pieces.middle) << pieces.middle_at |
                               not_blank(pieces.tail) << pieces.tail_at;
    return bits == 0 ? 0 : 64 - static_cast<std::size_t>(__builtin_clzll(bits));
#else
    while (size > 0 && text[size - 1] == ' ') --size;
    return size;
#endif
}

}  // namespace tally::fast_bytes

// ---- The report: a caller's name field, 32 bytes at once ------------
//
// A report line's name is the record's first 32 bytes, loaded as two
// halves: where the first NUL lies, and every control byte as '.',
// without a branch per byte. SSE2's byte mask of the NULs saves 1.5 ms of
// the report's 208,172 lines at 1,000,000 callers (about 7 ns a line)
// over the plain loop that other processors get (bench_data_path).

namespace tally::fast_bytes::report_name {

using Bytes16 = fast_bytes::Bytes16;

// A bit for each NUL byte, the first byte's lowest.
inline std::uint32_t nul_bits(const Bytes16& bytes) {
#if TALLY_FAST_BYTES_SSE2
    return static_cast<std::uint32_t>(__builtin_ia32_pmovmskb128(reinterpret_cast<Chars16>(bytes == 0)));
#else
    std::uint32_t bits = 0;
    for (unsigned i = 0; i < 16; ++i) bits |= std::uint32_t{bytes[i] == 0} << i;
    return bits;
#endif
}

// Every byte below 0x20 and 0x7F as '.', the others as they are.
inline Bytes16 controls_as_dots(Bytes16 bytes) {
#if TALLY_FAST_BYTES_VECTORS
    const Bytes16 control = ((bytes >= 0) & (bytes < 0x20)) | (bytes == 0x7F);
    return (bytes & ~control) | ('.' & control);
#else
    for (signed char& byte : bytes.lane)
        if ((byte >= 0 && byte < 0x20) || byte == 0x7F) byte = '.';
    return bytes;
#endif
}

}  // namespace tally::fast_bytes::report_name
