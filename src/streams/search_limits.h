// The sizes of the stream searches, all from two numbers: the longest
// pattern the pattern seek looks for, and the longest piece the keyed
// lookups read (a line read with a 256-byte buffer).  Every array of the
// scanners is sized from these, and checked against them where it is
// declared, so that raising kMaxLength either works or fails to compile.
#ifndef BRISALUN_SEARCH_LIMITS_H
#define BRISALUN_SEARCH_LIMITS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace brisalun {

// The longest pattern that Move_File_Pointer_next_string looks for; longer
// ones are refused unread.  (The tests also build the scanners with a
// larger limit, BRISALUN_MAX_PATTERN_LENGTH, to show that every size
// follows it.)
#if defined(BRISALUN_MAX_PATTERN_LENGTH)
constexpr std::size_t kMaxLength = BRISALUN_MAX_PATTERN_LENGTH;
#else
constexpr std::size_t kMaxLength = 256;
#endif

// The longest piece a keyed lookup reads: a 256-byte line buffer and its
// terminator.
constexpr std::size_t kPieceChars = 255;

// The longest needle the planner judges: a pattern or a key that fits a
// piece.
constexpr std::size_t kMaxNeedle = kMaxLength > kPieceChars ? kMaxLength : kPieceChars;

// 64-bit words of a bit set of `bits` bits.
constexpr std::size_t words_for(std::size_t bits) { return (bits + 63) / 64; }

// The smallest unsigned type that holds every value up to `n`.
template <std::size_t n>
using holding = std::conditional_t<n <= 0xFF, std::uint8_t,
                                   std::conditional_t<n <= 0xFFFF, std::uint16_t, std::uint32_t>>;

}  // namespace brisalun

#endif
