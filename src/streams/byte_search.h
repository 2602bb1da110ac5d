// The scanners' searches in a span: for one byte value, and for two byte
// values at a given distance.
//
// glibc's memchr() is vectorised; the Windows runtimes' are not everywhere
// (Wine's msvcrt.dll and ucrtbase.dll look at one byte at a time, and the
// library's scans spend most of their time there), so the Windows builds
// search sixteen bytes at a time with SSE2 themselves, which every x86 and
// x64 build of the library has.  The search for a pair is our own
// everywhere, in the widest form the processor has (pair_search.h).
#ifndef BRISALUN_BYTE_SEARCH_H
#define BRISALUN_BYTE_SEARCH_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define BRISALUN_SSE2_SEARCH 1
#if defined(_WIN32)
#define BRISALUN_OWN_BYTE_SEARCH 1
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// The pair search's wider forms, each in a file compiled for its
// instructions (pair_search.h).
#define BRISALUN_WIDE_PAIR_SEARCH 1
#endif
#endif
#if !defined(BRISALUN_WIDE_PAIR_SEARCH)
#define BRISALUN_WIDE_PAIR_SEARCH 0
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

// The last byte equal to `value` in [from, to), or null.  (glibc's
// memrchr() is vectorised; elsewhere SSE2 or a byte loop, backwards.)
inline const unsigned char *find_last_byte(const unsigned char *from, const unsigned char *to,
                                           unsigned char value) {
#if defined(__GLIBC__)
  return static_cast<const unsigned char *>(memrchr(from, value, static_cast<std::size_t>(to - from)));
#else
#if defined(BRISALUN_SSE2_SEARCH)
  constexpr std::ptrdiff_t kBlock = 16;
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
  for (; to - from >= kBlock; to -= kBlock) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(to - kBlock));
    if (const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted))))
      return to - kBlock + (31 - __builtin_clz(hits));
  }
#endif
  while (to > from) {
    if (*--to == value) return to;
  }
  return nullptr;
#endif
}

// How many bytes at `a` and at `b` agree before the first that differs, of
// at most `n`: sixteen at a time with SSE2, eight at a time otherwise (a
// place in a log agrees with a timestamp's first eleven bytes, a keyed
// line with a long key's first two hundred).  Reads no byte beyond n.
inline std::size_t agreeing(const unsigned char *a, const unsigned char *b, std::size_t n) {
  std::size_t i = 0;
#if defined(BRISALUN_SSE2_SEARCH)
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
    const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    if (same != 0xFFFF) return i + static_cast<std::size_t>(__builtin_ctz(~same));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      const std::uint64_t differ = x ^ y;
      const auto low = static_cast<std::uint32_t>(differ);
      return i + (low != 0 ? static_cast<std::size_t>(__builtin_ctz(low))
                           : 32 + static_cast<std::size_t>(__builtin_ctz(static_cast<std::uint32_t>(differ >> 32)))) /
                     8;
#else
      break;
#endif
    }
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return i;
  return n;
}

// The pair search looks for runs without its first byte (its watch) in
// passes of 2 * kPairRound positions.
constexpr std::size_t kPairRound = 64;

// What a pair search looks for: `first` at a place and `second` `distance`
// bytes on; and, with `check`, `third` at `third_distance` bytes from the
// place (before it too), looked at only where the pair lies, so that the
// search goes on at once where the third byte differs.
struct pair_query {
  unsigned char first = 0;
  std::size_t distance = 1;
  unsigned char second = 0;
  bool check = false;
  std::ptrdiff_t third_distance = 0;
  unsigned char third = 0;
};

// The first position q in [from, to) where the query's bytes lie, or null.
// Reads [from, to) and the bytes at the query's distances from them, and
// nothing else.
//
// With `long_run` non-null it also watches for long runs without `first`
// (line feeds, for the keyed lookups, whose pieces end after 255 bytes of
// a longer line): it also stops, with *long_run set, at a position r
// before which no pair lies and from which 2 * kPairRound positions hold
// no `first`, and it stops so before the end of every run of
// 4 * kPairRound - 1 (255) positions without `first` that lies in
// [from, to).  Otherwise *long_run is cleared.
using pair_search_function = const unsigned char *(*)(const unsigned char *from, const unsigned char *to,
                                                      const pair_query &query, bool *long_run);

// The search in each form (pair_search.h): a byte loop everywhere, SSE2 on
// x86 and x64 (which every build there has), AVX2 and AVX-512 on x86 and
// x64 built by GCC or Clang, where the processor has them.  The search is
// most of what a scanner adds to reading a file: over 4 KiB in the
// first-level cache, AVX2 costs about 0.6 of what SSE2 costs, and AVX-512
// 0.75 of what AVX2 does.
enum class vector_form { bytes, sse2, avx2, avx512 };
constexpr vector_form kVectorForms[] = {vector_form::bytes, vector_form::sse2, vector_form::avx2,
                                        vector_form::avx512};
const char *vector_form_name(vector_form form);

const unsigned char *find_pair_bytes(const unsigned char *from, const unsigned char *to, const pair_query &query,
                                     bool *long_run);
#if defined(BRISALUN_SSE2_SEARCH)
const unsigned char *find_pair_sse2(const unsigned char *from, const unsigned char *to, const pair_query &query,
                                    bool *long_run);
#endif
#if BRISALUN_WIDE_PAIR_SEARCH
const unsigned char *find_pair_avx2(const unsigned char *from, const unsigned char *to, const pair_query &query,
                                    bool *long_run);
const unsigned char *find_pair_avx512(const unsigned char *from, const unsigned char *to, const pair_query &query,
                                      bool *long_run);
#endif

// The search in `form`, or null where this build or this processor has
// none.
pair_search_function pair_search_in(vector_form form);

// The form the scanners' searches take: the widest that this build and
// this processor have.  A build for the tests (BRISALUN_HOLD_VECTOR_FORMS)
// can hold it to another, so that the scanners are tested in each form;
// the library itself has no such hold.
vector_form vector_form_in_use();
#if defined(BRISALUN_HOLD_VECTOR_FORMS)
// Holds the scanners' searches to `form`, which this processor must have.
void hold_vector_form(vector_form form);
// Back to the widest.
void release_vector_form();
#endif

// The search in the form in use, which the scanners take once, when they
// are made.
pair_search_function pair_search_in_use();

// The search in the form in use, each call choosing it again (for tests).
const unsigned char *find_pair(const unsigned char *from, const unsigned char *to, const pair_query &query);
const unsigned char *find_pair_watching_runs(const unsigned char *from, const unsigned char *to,
                                             const pair_query &query, bool *long_run);

}  // namespace brisalun

#endif
