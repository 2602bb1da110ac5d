// The pair search's AVX-512 form (pair_search.h), compiled for AVX-512
// with byte compares (-mavx512f -mavx512bw) and taken only where the
// processor has them.  Its compares give masks of bits, one a place.
#include "pair_search.h"

#if BRISALUN_WIDE_PAIR_SEARCH
#include <immintrin.h>

namespace brisalun {

namespace {

// 64 places a block, two blocks a step (a whole pass of the watch); the
// second byte is compared only where the first lies, the third only where
// the pair does.
struct avx512_vector {
  static constexpr std::size_t kLanes = 64;
  static constexpr std::size_t kBlocksPerStep = 2;
  using vector = __m512i;
  using lanes = __mmask64;
  static vector load(const unsigned char *at) { return _mm512_loadu_si512(at); }
  static vector splat(unsigned char value) { return _mm512_set1_epi8(static_cast<char>(value)); }
  static lanes equal(vector a, vector b) { return _mm512_cmpeq_epi8_mask(a, b); }
  static lanes equal_where(lanes where, vector a, vector b) { return _mm512_mask_cmpeq_epi8_mask(where, a, b); }
  static lanes either(lanes x, lanes y) { return x | y; }
  static bool any(lanes x) { return x != 0; }
  static std::uint64_t bits(lanes x) { return x; }
};

}  // namespace

const unsigned char *find_pair_avx512(const unsigned char *from, const unsigned char *to, const pair_query &query,
                                      bool *long_run) {
  return pair_search::find<avx512_vector>(from, to, query, long_run, find_pair_avx2);
}

}  // namespace brisalun
#endif
