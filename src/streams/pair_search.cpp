// The pair search's byte loop, which every build has, and its SSE2 form,
// which every x86 and x64 build has (pair_search.h).
#include "pair_search.h"

#if defined(BRISALUN_SSE2_SEARCH)
#include <emmintrin.h>
#endif

namespace brisalun {

namespace {

// One place at a time.
struct byte_vector {
  static constexpr std::size_t kLanes = 1;
  static constexpr std::size_t kBlocksPerStep = 1;
  using vector = unsigned char;
  using lanes = bool;
  static vector load(const unsigned char *at) { return *at; }
  static vector splat(unsigned char value) { return value; }
  static lanes equal(vector a, vector b) { return a == b; }
  static lanes equal_where(lanes where, vector a, vector b) { return where && a == b; }
  static lanes either(lanes x, lanes y) { return x || y; }
  static bool any(lanes x) { return x; }
  static std::uint32_t bits(lanes x) { return x ? 1u : 0u; }
};

#if defined(BRISALUN_SSE2_SEARCH)
// 16 places a block, four blocks a step.
struct sse2_vector {
  static constexpr std::size_t kLanes = 16;
  static constexpr std::size_t kBlocksPerStep = 4;
  using vector = __m128i;
  using lanes = __m128i;
  static vector load(const unsigned char *at) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at)); }
  static vector splat(unsigned char value) { return _mm_set1_epi8(static_cast<char>(value)); }
  static lanes equal(vector a, vector b) { return _mm_cmpeq_epi8(a, b); }
  static lanes equal_where(lanes where, vector a, vector b) { return _mm_and_si128(where, _mm_cmpeq_epi8(a, b)); }
  static lanes either(lanes x, lanes y) { return _mm_or_si128(x, y); }
  static bool any(lanes x) { return _mm_movemask_epi8(x) != 0; }
  static std::uint32_t bits(lanes x) { return static_cast<std::uint32_t>(_mm_movemask_epi8(x)); }
};
#endif

}  // namespace

const unsigned char *find_pair_bytes(const unsigned char *from, const unsigned char *to, const pair_query &query,
                                     bool *long_run) {
  // (It has no narrower form: a span shorter than its block of one place is
  // empty.)
  return pair_search::find<byte_vector>(from, to, query, long_run, find_pair_bytes);
}

#if defined(BRISALUN_SSE2_SEARCH)
const unsigned char *find_pair_sse2(const unsigned char *from, const unsigned char *to, const pair_query &query,
                                    bool *long_run) {
  return pair_search::find<sse2_vector>(from, to, query, long_run, find_pair_bytes);
}
#endif

}  // namespace brisalun
