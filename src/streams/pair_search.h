// The pair search, written once for every vector width (see byte_search.h
// for what it finds).  Each form instantiates it with a type of its own
// for its vectors, in a file of its own compiled for that instruction set
// (pair_search.cpp: the byte loop and SSE2; pair_search_avx2.cpp,
// pair_search_avx512.cpp): a function compiled for the wider instructions
// cannot be inlined into one compiled without them, so the whole search is
// compiled with the form's instructions, and nothing here may be shared
// between those files but the template itself.  So it calls no function
// of the standard library, and every instantiation is local to its file
// (the vector types live in unnamed namespaces; of byte_search.h only the
// query's type is used).
//
// A vector type V gives:
//   kLanes                     places a block looks at (1 for the byte loop)
//   kBlocksPerStep             blocks tested together before a branch
//   vector, lanes              a block of bytes, and one bit of truth a place
//   load(at), splat(byte)
//   equal(a, b)                the places where a and b hold the same byte
//   equal_where(where, a, b)   of the places in `where`, those where they do
//   either(x, y), any(x)
//   bits(lanes)                place k as bit k of an unsigned integer
#ifndef BRISALUN_PAIR_SEARCH_H
#define BRISALUN_PAIR_SEARCH_H

#include <cstddef>
#include <cstdint>

#include "byte_search.h"
#include "search_limits.h"

namespace brisalun::pair_search {

// The watch's unit: runs without `first` are looked for in passes of this
// many places, aligned on the search's own grid.  Every run of
// 2 * kPass - 1 places holds a whole pass, so a search that stops at a pass
// without `first` stops before the end of every such run: that is
// kPieceChars (255), a piece of a long line.
constexpr std::size_t kPass = 2 * kPairRound;
static_assert(2 * kPass - 1 == kPieceChars, "the watch finds every run as long as a piece");

template <typename V>
struct searcher {
  static constexpr std::size_t kLanes = V::kLanes;
  static constexpr std::size_t kStep = kLanes * V::kBlocksPerStep;
  static_assert(kPass % kStep == 0, "a pass is whole steps");

  typename V::vector first, second, third;
  std::size_t distance;
  std::ptrdiff_t third_distance;
  bool check;

  // The lowest set bit's number, for the masks of up to 64 places (a
  // 32-bit processor has no 64-bit instruction for it).
  static unsigned lowest_bit(std::uint32_t bits) { return static_cast<unsigned>(__builtin_ctz(bits)); }
  static unsigned lowest_bit(std::uint64_t bits) {
#if defined(__x86_64__) || defined(__aarch64__) || defined(_WIN64)
    return static_cast<unsigned>(__builtin_ctzll(bits));
#else
    const auto low = static_cast<std::uint32_t>(bits);
    return low != 0 ? lowest_bit(low) : 32 + lowest_bit(static_cast<std::uint32_t>(bits >> 32));
#endif
  }

  explicit searcher(const pair_query &query)
      : first(V::splat(query.first)),
        second(V::splat(query.second)),
        third(V::splat(query.third)),
        distance(query.distance),
        third_distance(query.third_distance),
        check(query.check) {}

  // The block's places where the first byte lies, and of those where the
  // pair does.
  typename V::lanes firsts_at(const unsigned char *block) const { return V::equal(V::load(block), first); }
  typename V::lanes pairs_among(const unsigned char *block, typename V::lanes firsts) const {
    return V::equal_where(firsts, V::load(block + distance), second);
  }
  // Of the places where the pair lies, those where the third byte does
  // too, as bits.
  auto hits_among(const unsigned char *block, typename V::lanes pairs) const {
    if (check) pairs = V::equal_where(pairs, V::load(block + third_distance), third);
    return V::bits(pairs);
  }
  auto hits_at(const unsigned char *block) const { return hits_among(block, pairs_among(block, firsts_at(block))); }

  // One step: the pair's places in each of its blocks (`pairs`), and, with
  // Watch, whether the first byte lies anywhere in it (`firsts`).  True
  // when the pair lies somewhere in it.
  template <bool Watch>
  bool step(const unsigned char *at, typename V::lanes *pairs, bool *firsts) const {
    typename V::lanes all_firsts = firsts_at(at);
    pairs[0] = pairs_among(at, all_firsts);
    typename V::lanes all_pairs = pairs[0];
#pragma GCC unroll 8
    for (std::size_t b = 1; b < V::kBlocksPerStep; ++b) {
      const typename V::lanes f = firsts_at(at + b * kLanes);
      pairs[b] = pairs_among(at + b * kLanes, f);
      all_pairs = V::either(all_pairs, pairs[b]);
      if (Watch) all_firsts = V::either(all_firsts, f);
    }
    if (Watch) *firsts = V::any(all_firsts);
    return V::any(all_pairs);
  }

  // The first hit among the step's pairs, or null.
  const unsigned char *first_hit(const unsigned char *at, const typename V::lanes *pairs) const {
#pragma GCC unroll 8
    for (std::size_t b = 0; b < V::kBlocksPerStep; ++b) {
      if (const auto hits = hits_among(at + b * kLanes, pairs[b])) return at + b * kLanes + lowest_bit(hits);
    }
    return nullptr;
  }

  // [from, to) holds at least one block.  The first block as it lies; then
  // on from the next block boundary (at most a block on), so that the loads
  // at the places themselves are aligned; whole passes while they last,
  // each a few steps; then single blocks; then the last places, fewer than
  // a block, as the span's final block again without the places already
  // searched.
  template <bool Watch>
  const unsigned char *find(const unsigned char *from, const unsigned char *to, bool *long_run) const {
    if (const auto hits = hits_at(from)) return from + lowest_bit(hits);
    from += kLanes - reinterpret_cast<std::uintptr_t>(from) % kLanes;
    for (; static_cast<std::size_t>(to - from) >= kPass; from += kPass) {
      bool firsts_in_pass = false;
#pragma GCC unroll 8
      for (std::size_t s = 0; s < kPass; s += kStep) {
        typename V::lanes pairs[V::kBlocksPerStep];
        bool firsts = false;
        if (__builtin_expect(step<Watch>(from + s, pairs, &firsts), 0)) {
          if (const unsigned char *hit = first_hit(from + s, pairs)) return hit;
        }
        firsts_in_pass = firsts_in_pass || firsts;
      }
      if (Watch && !firsts_in_pass) {
        *long_run = true;
        return from;
      }
    }
    for (; static_cast<std::size_t>(to - from) >= kLanes; from += kLanes) {
      if (const auto hits = hits_at(from)) return from + lowest_bit(hits);
    }
    if (from == to) return nullptr;
    const unsigned char *last = to - kLanes;
    const auto hits = hits_at(last) >> (from - last);
    return hits != 0 ? from + lowest_bit(hits) : nullptr;
  }
};

// The search of [from, to) with the form V; a span shorter than V's blocks
// with `narrower` (the next form down), and one shorter than 16 places
// place by place, in a loop of its own (the junction between two spans is
// often that short, and the forms' calls one into the next would cost more
// than it).  With `long_run` non-null, the watch (which such a short span
// cannot need: it holds no run of 255).
template <typename V, typename Narrower>
inline const unsigned char *find(const unsigned char *from, const unsigned char *to, const pair_query &query,
                                 bool *long_run, Narrower narrower) {
  const auto places = static_cast<std::size_t>(to - from);
  if (places < V::kLanes) {
    if (places >= 16 && V::kLanes > 16) return narrower(from, to, query, long_run);
    if (long_run != nullptr) *long_run = false;
    for (; from < to; ++from) {
      if (from[0] == query.first && from[query.distance] == query.second &&
          (!query.check || from[query.third_distance] == query.third))
        return from;
    }
    return nullptr;
  }
  const searcher<V> search(query);
  if (long_run == nullptr) return search.template find<false>(from, to, nullptr);
  *long_run = false;
  return search.template find<true>(from, to, long_run);
}

}  // namespace brisalun::pair_search

#endif
