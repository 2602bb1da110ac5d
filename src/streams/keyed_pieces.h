// The keyed lookup's reader: cuts a byte stream into pieces exactly as a line
// read with a 256-byte buffer (fgets) delivers them -- up to and including a
// line feed, at most 255 bytes -- and finds the first piece that begins with
// the key.  The bytes arrive in spans of any size, and a piece may run
// across spans.  It knows nothing of streams.
//
// It compares the key only at the places where the prefilter that the
// planner chooses (search_planner.h: one of the key's bytes, a pair of
// them, or the line start) stops; where none pays, it walks from piece to
// piece, comparing the key once at each piece's start and finding its end
// from where the comparison stopped: never more a line than a host's own
// fgets() and strncmp() loop.  At every place, each byte of the key is
// compared at most once.
#ifndef BRISALUN_KEYED_PIECES_H
#define BRISALUN_KEYED_PIECES_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "search_limits.h"
#include "search_planner.h"

namespace brisalun {

class keyed_piece_finder {
 public:
  // The longest piece: a 256-byte line buffer and its terminator.
  static constexpr std::size_t kPieceChars = brisalun::kPieceChars;

  // `key` holds `key_length` bytes and must outlive the finder.
  keyed_piece_finder(const char *key, std::size_t key_length);
  keyed_piece_finder(const keyed_piece_finder &) = delete;
  keyed_piece_finder &operator=(const keyed_piece_finder &) = delete;

  // No piece can begin with the key: it is longer than a piece, or holds a
  // line feed before its last byte (a piece ends at its line feed).  The
  // finder then reads every byte without a search, and finds nothing.
  static bool never_begins_a_piece(const char *key, std::size_t key_length);

  // Reads `bytes` in order and stops right after the first piece that
  // begins with the key.  Returns how many bytes it read: all of them until
  // that piece is complete.
  std::size_t feed(std::span<const unsigned char> bytes);

  // The stream has no more bytes: the piece read so far, if any, is the
  // last one.  After a read error (`failed`) it is dropped, as a line read
  // drops the line that a read error interrupted.
  void finish(bool failed);

  // The stream began with a byte order mark (UTF-8's signature), which
  // the caller has taken off it: the first piece already holds those
  // bytes, as a line read counts them, and the key is matched after them.
  // Called before the first feed().
  void after_byte_order_mark(std::size_t mark_length);

  bool found() const { return found_; }

  enum class filter { anchor, pair, line_start, walk };

  // The search in use, and, for tests, one fixed instead of chosen from the
  // stream: for the anchor, `first` is its offset in the key; for the pair,
  // `first` and `second` (first < second) are its bytes' offsets; for the
  // line start, `second` is its byte's offset; `third` is that of a byte
  // looked at where they lie (kNoThird: none); or the walk alone.
  static constexpr std::size_t kNoThird = ~std::size_t{0};
  filter current_filter() const;
  const search_planner &planner() const { return planner_; }
  void fix_filter(filter kind, std::size_t first = 0, std::size_t second = 0, std::size_t third = kNoThird);

  // The rest of the matching piece after the key, as a line read copies it:
  // up to a NUL byte or the piece's end, its line feed included.  At most
  // 255 - key length characters and a terminator.
  const char *rest() const { return rest_; }

 private:
  void take_rest(const unsigned char *from, const unsigned char *to);
  void complete_match();
  const unsigned char *next_candidate(const unsigned char *p, const unsigned char *end, std::size_t *agreed);
  const unsigned char *next_anchor_candidate(const unsigned char *p, const unsigned char *end, std::size_t *agreed);
  const unsigned char *next_pair_candidate(const unsigned char *p, const unsigned char *end, std::size_t *agreed);
  const unsigned char *next_line_candidate(const unsigned char *p, const unsigned char *end, std::size_t *agreed);
  const unsigned char *walk(const unsigned char *p, const unsigned char *end, std::size_t *agreed);
  const unsigned char *next_agreeing(const unsigned char *p, const unsigned char *end, std::size_t *agreed);
  std::size_t agreement(const unsigned char *at, const unsigned char *end) const;

  const unsigned char *key_;
  std::size_t key_length_;
  bool never_;                 // no piece can begin with the key
  std::size_t plain_bytes_;    // the key's first bytes that are no line feed
  search_planner planner_;
  std::size_t piece_length_ = 0;  // bytes of the current piece read so far
  std::size_t key_from_ = 0;      // of them, the byte order mark's, before the key's place
  bool key_matches_;           // the piece's bytes so far agree with the key
  std::size_t agreed_ = 0;     // of the key's bytes, those already found to agree
  std::size_t rest_length_ = 0;
  bool rest_cut_ = false;      // a NUL byte ended the rest
  bool found_ = false;
  char rest_[kPieceChars + 1];
};

}  // namespace brisalun

#endif
