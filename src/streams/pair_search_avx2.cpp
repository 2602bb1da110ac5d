// The pair search's AVX2 form (pair_search.h), compiled for AVX2 (-mavx2)
// and taken only where the processor has it.
#include "pair_search.h"

#if BRISALUN_WIDE_PAIR_SEARCH
#include <immintrin.h>

namespace brisalun {

namespace {

// 32 places a block, four blocks a step.
struct avx2_vector {
  static constexpr std::size_t kLanes = 32;
  static constexpr std::size_t kBlocksPerStep = 4;
  using vector = __m256i;
  using lanes = __m256i;
  static vector load(const unsigned char *at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at)); }
  static vector splat(unsigned char value) { return _mm256_set1_epi8(static_cast<char>(value)); }
  static lanes equal(vector a, vector b) { return _mm256_cmpeq_epi8(a, b); }
  static lanes equal_where(lanes where, vector a, vector b) { return _mm256_and_si256(where, _mm256_cmpeq_epi8(a, b)); }
  static lanes either(lanes x, lanes y) { return _mm256_or_si256(x, y); }
  static bool any(lanes x) { return _mm256_movemask_epi8(x) != 0; }
  static std::uint32_t bits(lanes x) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(x)); }
};

}  // namespace

const unsigned char *find_pair_avx2(const unsigned char *from, const unsigned char *to, const pair_query &query,
                                    bool *long_run) {
  return pair_search::find<avx2_vector>(from, to, query, long_run, find_pair_sse2);
}

}  // namespace brisalun
#endif
