// The scanners' search for one byte value in a span.  glibc's memchr() is
// vectorised; the Windows runtimes' are not everywhere (Wine's msvcrt.dll
// and ucrtbase.dll look at one byte at a time, and the library's scans
// spend most of their time there), so the Windows builds search sixteen
// bytes at a time with SSE2 themselves, which every x86 and x64 Windows
// build of the library has.
#ifndef BRISALUN_BYTE_SEARCH_H
#define BRISALUN_BYTE_SEARCH_H

#include <cstddef>
#include <cstring>

#if defined(_WIN32) && defined(__SSE2__)
#include <emmintrin.h>
#define BRISALUN_OWN_BYTE_SEARCH 1
#endif

namespace brisalun {

// The first byte equal to `value` in [from, to), or null.
inline const unsigned char *find_byte(const unsigned char *from, const unsigned char *to,
                                      unsigned char value) {
#if defined(BRISALUN_OWN_BYTE_SEARCH)
  constexpr std::ptrdiff_t kBlock = 16;
  if (to - from < kBlock) {
    for (; from < to; ++from)
      if (*from == value) return from;
    return nullptr;
  }
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
  const auto hits_at = [wanted](const unsigned char *block) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
  };
  // Four blocks a round while they last: one test of all four.
  for (; to - from >= 4 * kBlock; from += 4 * kBlock) {
    const auto *blocks = reinterpret_cast<const __m128i *>(from);
    const __m128i any = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(_mm_loadu_si128(blocks), wanted),
                     _mm_cmpeq_epi8(_mm_loadu_si128(blocks + 1), wanted)),
        _mm_or_si128(_mm_cmpeq_epi8(_mm_loadu_si128(blocks + 2), wanted),
                     _mm_cmpeq_epi8(_mm_loadu_si128(blocks + 3), wanted)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  for (; to - from >= kBlock; from += kBlock) {
    if (const unsigned hits = hits_at(from)) return from + __builtin_ctz(hits);
  }
  if (from == to) return nullptr;
  // The last bytes: the span's final block again, without the bytes already
  // searched.
  const unsigned char *last = to - kBlock;
  const unsigned hits = hits_at(last) >> (from - last);
  return hits != 0 ? from + __builtin_ctz(hits) : nullptr;
#else
  return static_cast<const unsigned char *>(
      std::memchr(from, value, static_cast<std::size_t>(to - from)));
#endif
}

}  // namespace brisalun

#endif
