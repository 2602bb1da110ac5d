// Which form of the pair search the scanners take (byte_search.h).
#include "byte_search.h"

#if defined(BRISALUN_HOLD_VECTOR_FORMS)
#include <atomic>
#endif

namespace brisalun {

const char *vector_form_name(vector_form form) {
  switch (form) {
    case vector_form::bytes: return "bytes";
    case vector_form::sse2: return "sse2";
    case vector_form::avx2: return "avx2";
    case vector_form::avx512: return "avx512";
  }
  return "?";
}

// Null means that the form cannot run here, because it was not built in or because the processor
// lacks it. find_pair() calls what in_use() gives it without a check, so a form to be held must
// first give a function here.
pair_search_function pair_search_in(vector_form form) {
  switch (form) {
    case vector_form::bytes:
      return find_pair_bytes;
    case vector_form::sse2:
#if defined(BRISALUN_SSE2_SEARCH)
      return find_pair_sse2;
#else
      return nullptr;
#endif
    case vector_form::avx2:
#if BRISALUN_WIDE_PAIR_SEARCH
      // Asked at run time, as a build can hold code for instructions that the processor it runs on
      // does not have.
      return __builtin_cpu_supports("avx2") ? find_pair_avx2 : nullptr;
#else
      return nullptr;
#endif
    case vector_form::avx512:
#if BRISALUN_WIDE_PAIR_SEARCH
      return __builtin_cpu_supports("avx512bw") ? find_pair_avx512 : nullptr;
#else
      return nullptr;
#endif
  }
  return nullptr;
}

namespace {

// The widest form there is here.
pair_search_function widest() {
#if BRISALUN_WIDE_PAIR_SEARCH
  // The order matters: a processor with AVX-512BW has AVX2 too, so asking for AVX2 first would
  // leave the wider form untaken.
  if (__builtin_cpu_supports("avx512bw")) return find_pair_avx512;
  if (__builtin_cpu_supports("avx2")) return find_pair_avx2;
#endif
#if defined(BRISALUN_SSE2_SEARCH)
  return find_pair_sse2;
#else
  return find_pair_bytes;
#endif
}

#if defined(BRISALUN_HOLD_VECTOR_FORMS)
// The form the tests hold the searches to, or -1.
std::atomic<int> held{-1};
#endif

pair_search_function in_use() {
#if defined(BRISALUN_HOLD_VECTOR_FORMS)
  if (const int form = held.load(std::memory_order_relaxed); form >= 0)
    return pair_search_in(static_cast<vector_form>(form));
#endif
  return widest();
}

}  // namespace

vector_form vector_form_in_use() {
  // Works backwards from the function to its form, so the answer follows both the processor and a
  // held form without a second copy of the choice.
  const pair_search_function search = in_use();
  for (const vector_form form : kVectorForms)
    if (pair_search_in(form) == search) return form;
  return vector_form::bytes;
}

#if defined(BRISALUN_HOLD_VECTOR_FORMS)
void hold_vector_form(vector_form form) { held.store(static_cast<int>(form), std::memory_order_relaxed); }
void release_vector_form() { held.store(-1, std::memory_order_relaxed); }
#endif

pair_search_function pair_search_in_use() { return in_use(); }

const unsigned char *find_pair(const unsigned char *from, const unsigned char *to, const pair_query &query) {
  // The null tells the search that this caller does not ask about long runs.
  return in_use()(from, to, query, nullptr);
}

const unsigned char *find_pair_watching_runs(const unsigned char *from, const unsigned char *to,
                                             const pair_query &query, bool *long_run) {
  return in_use()(from, to, query, long_run);
}

}  // namespace brisalun
