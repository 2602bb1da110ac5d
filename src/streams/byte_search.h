// The scanners' searches in a span: for one byte value, and for two byte
// values at a given distance.
//
// glibc's memchr() is vectorised; the Windows runtimes' are not everywhere
// (Wine's msvcrt.dll and ucrtbase.dll look at one byte at a time, and the
// library's scans spend most of their time there), so the Windows builds
// search sixteen bytes at a time with SSE2 themselves, which every x86 and
// x64 build of the library has.  The search for a pair is our own
// everywhere: SSE2 on x86 and x64, a byte loop elsewhere.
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
#if defined(__GNUC__)
// The pair search also has an AVX2 form (32 places a compare) and an
// AVX-512 one (64), taken where the processor and the system have them:
// the search is most of what a scanner adds to reading a file.  Over 4 KiB
// in the first-level cache, AVX2 costs 0.6 of what SSE2 costs, and AVX-512
// 0.75 of what AVX2 does.
#include <immintrin.h>
#define BRISALUN_AVX2_SEARCH 1
#endif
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

// The pair searches below look at positions in rounds of this many.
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

inline bool pair_at(const unsigned char *q, const pair_query &query) {
  return q[0] == query.first && q[query.distance] == query.second &&
         (!query.check || q[query.third_distance] == query.third);
}

// The first position q in [from, to) where the query's bytes lie, or null.
// Reads [from, to) and the bytes at the query's distances from them.
inline const unsigned char *find_pair_bytewise(const unsigned char *from, const unsigned char *to,
                                               const pair_query &query) {
  for (; from < to; ++from)
    if (pair_at(from, query)) return from;
  return nullptr;
}

// The same, with a watch for long runs without `first` (line feeds, for
// the keyed lookups, whose pieces end after 255 bytes of a longer line): it
// also stops, with `*long_run` set, at a position r before which no pair
// lies and from which 2 * kPairRound positions hold no `first`, and it
// stops so before the end of every run of 4 * kPairRound - 1 (255)
// positions without `first` that lies in [from, to).
inline const unsigned char *find_pair_watching_runs_bytewise(const unsigned char *from,
                                                             const unsigned char *to,
                                                             const pair_query &query, bool *long_run) {
  *long_run = false;
  const unsigned char *run_start = from;
  for (const unsigned char *q = from; q < to; ++q) {
    if (q[0] == query.first) {
      if (pair_at(q, query)) return q;
      run_start = q + 1;
    } else if (static_cast<std::size_t>(q + 1 - run_start) >= 2 * kPairRound) {
      *long_run = true;
      return run_start;
    }
  }
  return nullptr;
}

// The watch of the SSE2 and AVX-512 searches, round by round (the AVX2
// one tests whole passes of two rounds at once): whether a round
// without `first` (has_first false) after another one stops the search at
// the earlier, which *previous_round_without then holds.
inline bool watch_stops(bool has_first, const unsigned char *round, const unsigned char **previous_round_without) {
  if (has_first) {
    *previous_round_without = nullptr;
    return false;
  }
  if (*previous_round_without != nullptr) return true;
  *previous_round_without = round;
  return false;
}

#if defined(BRISALUN_SSE2_SEARCH)
namespace sse2 {

inline __m128i load(const unsigned char *at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

// Bit k set where block[k] == first (and where the pair lies).
struct pair_masks {
  __m128i firsts;
  __m128i pairs;
};
inline pair_masks pair_block(const unsigned char *block, std::size_t distance, __m128i first,
                             __m128i second) {
  const __m128i firsts = _mm_cmpeq_epi8(load(block), first);
  return {firsts, _mm_and_si128(firsts, _mm_cmpeq_epi8(load(block + distance), second))};
}

// The pair search proper; with Watch, the watch for runs, round by round
// (a round without `first` after another one stops it).  The watch is a
// compile-time choice, so that the search without it carries none of its
// tests (over 4 KiB, they cost it a quarter of its time, and the AVX2
// form an eighth).
template <bool Watch>
inline const unsigned char *find_pair_in(const unsigned char *from, const unsigned char *to,
                                         const pair_query &query, bool *long_run) {
  constexpr std::ptrdiff_t kBlock = 16;
  if (Watch) *long_run = false;
  if (to - from < kBlock) {
    return Watch ? find_pair_watching_runs_bytewise(from, to, query, long_run) : find_pair_bytewise(from, to, query);
  }
  const std::size_t distance = query.distance;
  const __m128i first = _mm_set1_epi8(static_cast<char>(query.first));
  const __m128i second = _mm_set1_epi8(static_cast<char>(query.second));
  const __m128i third = _mm_set1_epi8(static_cast<char>(query.third));
  // The block's places where all the query's bytes lie.
  const auto found = [&query, third](const unsigned char *block, __m128i pairs) {
    if (query.check) pairs = _mm_and_si128(pairs, _mm_cmpeq_epi8(load(block + query.third_distance), third));
    return static_cast<unsigned>(_mm_movemask_epi8(pairs));
  };
  const unsigned char *previous_round_without = nullptr;
  // Four blocks a round while they last: one test of all four.
  for (; to - from >= 4 * kBlock; from += 4 * kBlock) {
    const pair_masks m0 = pair_block(from, distance, first, second);
    const pair_masks m1 = pair_block(from + kBlock, distance, first, second);
    const pair_masks m2 = pair_block(from + 2 * kBlock, distance, first, second);
    const pair_masks m3 = pair_block(from + 3 * kBlock, distance, first, second);
    const __m128i pairs = _mm_or_si128(_mm_or_si128(m0.pairs, m1.pairs), _mm_or_si128(m2.pairs, m3.pairs));
    if (__builtin_expect(_mm_movemask_epi8(pairs) != 0, 0) &&
        (!query.check || (found(from, m0.pairs) | found(from + kBlock, m1.pairs) |
                          found(from + 2 * kBlock, m2.pairs) | found(from + 3 * kBlock, m3.pairs)) != 0))
      break;
    if (Watch) {
      const __m128i firsts =
          _mm_or_si128(_mm_or_si128(m0.firsts, m1.firsts), _mm_or_si128(m2.firsts, m3.firsts));
      if (watch_stops(_mm_movemask_epi8(firsts) != 0, from, &previous_round_without)) {
        *long_run = true;
        return previous_round_without;
      }
    }
  }
  for (; to - from >= kBlock; from += kBlock) {
    if (const unsigned hits = found(from, pair_block(from, distance, first, second).pairs))
      return from + __builtin_ctz(hits);
  }
  if (from == to) return nullptr;
  // The last positions: the span's final block again, without the positions
  // already searched.
  const unsigned char *last = to - kBlock;
  const unsigned hits = found(last, pair_block(last, distance, first, second).pairs) >> (from - last);
  return hits != 0 ? from + __builtin_ctz(hits) : nullptr;
}

// With `long_run` non-null, the watch.
inline const unsigned char *find_pair(const unsigned char *from, const unsigned char *to,
                                      const pair_query &query, bool *long_run) {
  return long_run != nullptr ? find_pair_in<true>(from, to, query, long_run)
                             : find_pair_in<false>(from, to, query, nullptr);
}

}  // namespace sse2
#endif

#if defined(BRISALUN_AVX2_SEARCH)
namespace avx2 {

__attribute__((target("avx2"))) inline __m256i load(const unsigned char *at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}

// The block's places where all the query's bytes lie, given those where the
// pair does.
__attribute__((target("avx2"))) inline unsigned found(const unsigned char *block, __m256i pairs,
                                                      const pair_query &query, __m256i third) {
  if (query.check) pairs = _mm256_and_si256(pairs, _mm256_cmpeq_epi8(load(block + query.third_distance), third));
  return static_cast<unsigned>(_mm256_movemask_epi8(pairs));
}

// The block's places where the pair lies.
__attribute__((target("avx2"))) inline __m256i pair_block(const unsigned char *block, std::size_t distance,
                                                          __m256i first, __m256i second) {
  return _mm256_and_si256(_mm256_cmpeq_epi8(load(block), first), _mm256_cmpeq_epi8(load(block + distance), second));
}

// The block's places where all the query's bytes lie.
__attribute__((target("avx2"))) inline unsigned hits_at(const unsigned char *block, const pair_query &query,
                                                        __m256i first, __m256i second, __m256i third) {
  return found(block, pair_block(block, query.distance, first, second), query, third);
}

// sse2::find_pair_in() with 32 places a compare, four compares at a time.
template <bool Watch>
__attribute__((target("avx2"))) inline const unsigned char *find_pair_in(const unsigned char *from,
                                                                         const unsigned char *to,
                                                                         const pair_query &query,
                                                                         bool *long_run) {
  constexpr std::ptrdiff_t kBlock = 32;
  if (to - from < kBlock) return sse2::find_pair_in<Watch>(from, to, query, long_run);
  if (Watch) *long_run = false;
  const std::size_t distance = query.distance;
  const __m256i first = _mm256_set1_epi8(static_cast<char>(query.first));
  const __m256i second = _mm256_set1_epi8(static_cast<char>(query.second));
  const __m256i third = _mm256_set1_epi8(static_cast<char>(query.third));
  // The first block where it lies, then on from the next 32-byte boundary
  // (at most a block on): the loads at the places themselves are then
  // aligned, and only those at the distances may straddle two cache lines.
  if (const unsigned hits = hits_at(from, query, first, second, third)) return from + __builtin_ctz(hits);
  from += kBlock - static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(from) % kBlock);
  // Two rounds at a time while they last, four compares spelt out (written
  // as a loop over an array, GCC keeps the array in memory, and the round
  // costs half as much again).  Where a pair lies, the two rounds are gone
  // through again one block at a time.  The watch stops at two rounds
  // without `first`, both of one pass: every run of 255 places in the span
  // holds a whole pass (the first pass begins at most a block on, and the
  // passes run until fewer places than a pass are left), so nothing after
  // the passes needs watching, and the watch costs one test a pass.
  for (; to - from >= 4 * kBlock; from += 4 * kBlock) {
    const __m256i firsts0 = _mm256_cmpeq_epi8(load(from), first);
    const __m256i firsts1 = _mm256_cmpeq_epi8(load(from + kBlock), first);
    const __m256i firsts2 = _mm256_cmpeq_epi8(load(from + 2 * kBlock), first);
    const __m256i firsts3 = _mm256_cmpeq_epi8(load(from + 3 * kBlock), first);
    const __m256i pairs0 = _mm256_and_si256(firsts0, _mm256_cmpeq_epi8(load(from + distance), second));
    const __m256i pairs1 = _mm256_and_si256(firsts1, _mm256_cmpeq_epi8(load(from + kBlock + distance), second));
    const __m256i pairs2 = _mm256_and_si256(firsts2, _mm256_cmpeq_epi8(load(from + 2 * kBlock + distance), second));
    const __m256i pairs3 = _mm256_and_si256(firsts3, _mm256_cmpeq_epi8(load(from + 3 * kBlock + distance), second));
    const __m256i any = _mm256_or_si256(_mm256_or_si256(pairs0, pairs1), _mm256_or_si256(pairs2, pairs3));
    if (__builtin_expect(_mm256_movemask_epi8(any) != 0, 0) &&
        (!query.check || (found(from, pairs0, query, third) | found(from + kBlock, pairs1, query, third) |
                          found(from + 2 * kBlock, pairs2, query, third) |
                          found(from + 3 * kBlock, pairs3, query, third)) != 0))
      break;
    if (Watch && __builtin_expect(_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(firsts0, firsts1),
                                                                          _mm256_or_si256(firsts2, firsts3))) == 0,
                                  0)) {
      *long_run = true;
      return from;
    }
  }
  for (; to - from >= 2 * kBlock; from += 2 * kBlock) {
    const __m256i firsts0 = _mm256_cmpeq_epi8(load(from), first);
    const __m256i firsts1 = _mm256_cmpeq_epi8(load(from + kBlock), first);
    const __m256i pairs0 = _mm256_and_si256(firsts0, _mm256_cmpeq_epi8(load(from + distance), second));
    const __m256i pairs1 = _mm256_and_si256(firsts1, _mm256_cmpeq_epi8(load(from + kBlock + distance), second));
    if (_mm256_movemask_epi8(_mm256_or_si256(pairs0, pairs1)) != 0 &&
        (!query.check || (found(from, pairs0, query, third) | found(from + kBlock, pairs1, query, third)) != 0))
      break;
  }
  for (; to - from >= kBlock; from += kBlock) {
    if (const unsigned hits = hits_at(from, query, first, second, third)) return from + __builtin_ctz(hits);
  }
  if (from == to) return nullptr;
  const unsigned char *last = to - kBlock;
  const unsigned hits = hits_at(last, query, first, second, third) >> (from - last);
  return hits != 0 ? from + __builtin_ctz(hits) : nullptr;
}

// With `long_run` non-null, the watch.
inline const unsigned char *find_pair(const unsigned char *from, const unsigned char *to, const pair_query &query,
                                      bool *long_run) {
  return long_run != nullptr ? find_pair_in<true>(from, to, query, long_run)
                             : find_pair_in<false>(from, to, query, nullptr);
}

inline bool available() { return __builtin_cpu_supports("avx2"); }

}  // namespace avx2
#endif

#if defined(BRISALUN_AVX2_SEARCH)
namespace avx512 {

#define BRISALUN_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))

BRISALUN_AVX512 inline __m512i load(const unsigned char *at) { return _mm512_loadu_si512(at); }

// The block's places where the first byte lies; of those, where the pair
// does (`second` compared only there); of those, where the third does too.
BRISALUN_AVX512 inline __mmask64 firsts_at(const unsigned char *block, __m512i first) {
  return _mm512_cmpeq_epi8_mask(load(block), first);
}
BRISALUN_AVX512 inline __mmask64 pairs_at(const unsigned char *block, __mmask64 firsts, std::size_t distance,
                                          __m512i second) {
  return _mm512_mask_cmpeq_epi8_mask(firsts, load(block + distance), second);
}
BRISALUN_AVX512 inline __mmask64 hits_among(const unsigned char *block, __mmask64 pairs, const pair_query &query,
                                            __m512i third) {
  return query.check && pairs != 0 ? _mm512_mask_cmpeq_epi8_mask(pairs, load(block + query.third_distance), third)
                                   : pairs;
}

// The same for the places of a block that `places` marks (a block at the
// end of a span, or a span shorter than a block): every load is masked to
// the bytes of those places and their distances, so that nothing else is
// read (a masked load does not fault on the bytes it leaves out).
BRISALUN_AVX512 inline __mmask64 hits_in_part(const unsigned char *block, __mmask64 places, const pair_query &query,
                                              __m512i first, __m512i second, __m512i third) {
  const __mmask64 firsts = _mm512_mask_cmpeq_epi8_mask(places, _mm512_maskz_loadu_epi8(places, block), first);
  const __mmask64 pairs =
      _mm512_mask_cmpeq_epi8_mask(firsts, _mm512_maskz_loadu_epi8(firsts, block + query.distance), second);
  if (!query.check || pairs == 0) return pairs;
  return _mm512_mask_cmpeq_epi8_mask(pairs, _mm512_maskz_loadu_epi8(pairs, block + query.third_distance), third);
}

// The first place in [block, to), fewer places than a block, where the
// query's bytes lie, or null.
BRISALUN_AVX512 inline const unsigned char *find_in_part(const unsigned char *block, const unsigned char *to,
                                                         const pair_query &query, __m512i first, __m512i second,
                                                         __m512i third) {
  if (block >= to) return nullptr;
  const __mmask64 places = ~std::uint64_t{0} >> (kPairRound - static_cast<std::size_t>(to - block));
  const __mmask64 hits = hits_in_part(block, places, query, first, second, third);
  return hits != 0 ? block + __builtin_ctzll(hits) : nullptr;
}

// avx2::find_pair() with 64 places a compare (a compare is a round of the
// watch), the second byte compared only where the first lies and the third
// only where the pair does.  The block's bits are its places, in order.
// A span's last places, fewer than a block, are one masked block, as is a
// span shorter than a block: a span costs one call, whatever its length.
BRISALUN_AVX512 inline const unsigned char *find_pair(const unsigned char *from, const unsigned char *to,
                                                      const pair_query &query, bool *long_run) {
  constexpr std::ptrdiff_t kBlock = 64;
  static_assert(kBlock == kPairRound);
  if (long_run != nullptr) *long_run = false;
  const __m512i first = _mm512_set1_epi8(static_cast<char>(query.first));
  const __m512i second = _mm512_set1_epi8(static_cast<char>(query.second));
  const __m512i third = _mm512_set1_epi8(static_cast<char>(query.third));
  // A span shorter than two rounds holds no run of 255 places: no watch.
  if (to - from < 2 * kBlock) {
    if (to - from <= kBlock) return find_in_part(from, to, query, first, second, third);
    if (const __mmask64 hits =
            hits_among(from, pairs_at(from, firsts_at(from, first), query.distance, second), query, third))
      return from + __builtin_ctzll(hits);
    return find_in_part(from + kBlock, to, query, first, second, third);
  }
  const std::size_t distance = query.distance;
  // The first block, then on from the next 64-byte boundary, as there.
  if (const __mmask64 hits = hits_among(from, pairs_at(from, firsts_at(from, first), distance, second), query, third))
    return from + __builtin_ctzll(hits);
  from += kBlock - static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(from) % kBlock);
  const unsigned char *previous_round_without = nullptr;
  // Two rounds at a time, then the last whole one, then what is left
  // (fewer places than a round), without the watch: a run of 255 that ends
  // there still holds two whole rounds before it.
  for (; to - from >= 2 * kBlock; from += 2 * kBlock) {
    const __mmask64 firsts0 = firsts_at(from, first);
    const __mmask64 firsts1 = firsts_at(from + kBlock, first);
    const __mmask64 pairs0 = pairs_at(from, firsts0, distance, second);
    const __mmask64 pairs1 = pairs_at(from + kBlock, firsts1, distance, second);
    if ((pairs0 | pairs1) != 0) {
      if (const __mmask64 hits = hits_among(from, pairs0, query, third)) return from + __builtin_ctzll(hits);
      if (const __mmask64 hits = hits_among(from + kBlock, pairs1, query, third))
        return from + kBlock + __builtin_ctzll(hits);
    }
    if (long_run != nullptr && (watch_stops(firsts0 != 0, from, &previous_round_without) ||
                                watch_stops(firsts1 != 0, from + kBlock, &previous_round_without))) {
      *long_run = true;
      return previous_round_without;
    }
  }
  if (to - from >= kBlock) {
    const __mmask64 firsts = firsts_at(from, first);
    if (const __mmask64 hits = hits_among(from, pairs_at(from, firsts, distance, second), query, third))
      return from + __builtin_ctzll(hits);
    if (long_run != nullptr && watch_stops(firsts != 0, from, &previous_round_without)) {
      *long_run = true;
      return previous_round_without;
    }
    from += kBlock;
  }
  return find_in_part(from, to, query, first, second, third);
}

#undef BRISALUN_AVX512

inline bool available() { return __builtin_cpu_supports("avx512bw"); }

}  // namespace avx512
#endif

// The first position q in [from, to) where the query's bytes lie, or null.
// Reads [from, to) and the bytes at the query's distances from them.
inline const unsigned char *find_pair(const unsigned char *from, const unsigned char *to,
                                      const pair_query &query) {
#if defined(BRISALUN_AVX2_SEARCH)
  if (avx512::available()) return avx512::find_pair(from, to, query, nullptr);
  if (avx2::available()) return avx2::find_pair_in<false>(from, to, query, nullptr);
#endif
#if defined(BRISALUN_SSE2_SEARCH)
  return sse2::find_pair_in<false>(from, to, query, nullptr);
#else
  return find_pair_bytewise(from, to, query);
#endif
}

// find_pair() that also stops at long runs without `first`, as
// find_pair_watching_runs_bytewise() says.
inline const unsigned char *find_pair_watching_runs(const unsigned char *from, const unsigned char *to,
                                                    const pair_query &query, bool *long_run) {
#if defined(BRISALUN_AVX2_SEARCH)
  if (avx512::available()) return avx512::find_pair(from, to, query, long_run);
  if (avx2::available()) return avx2::find_pair_in<true>(from, to, query, long_run);
#endif
#if defined(BRISALUN_SSE2_SEARCH)
  return sse2::find_pair_in<true>(from, to, query, long_run);
#else
  return find_pair_watching_runs_bytewise(from, to, query, long_run);
#endif
}

}  // namespace brisalun

#endif
