// The keyed lookup's reader: cuts a byte stream into pieces exactly as a line
// read with a 256-byte buffer (fgets) delivers them -- up to and including a
// line feed, at most 255 bytes -- and finds the first piece that begins with
// the key.  The bytes arrive in spans of any size, and a piece may run
// across spans.  It knows nothing of streams.
//
// It compares the key only where a search of the span stops, whichever of
// three the stream shows to cost least (see choose_filter_on()):
//  - the anchor: the next place of one of the key's bytes, the rarest in
//    the stream of a few tried (find_byte(), byte_search.h);
//  - the pair: the next place where two of the key's bytes lie at their
//    distance, 16, 32 or 64 places at a time (find_pair());
//  - the line start: the next line feed followed, at the key's distance, by
//    one of the key's bytes, for text in which a line start is rarer than
//    any of the key's bytes (a log, whose lines all begin with a date).
#ifndef BRISALUN_KEYED_PIECES_H
#define BRISALUN_KEYED_PIECES_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "byte_search.h"

namespace brisalun {

class keyed_piece_finder {
 public:
  // The longest piece: a 256-byte line buffer and its terminator.
  static constexpr std::size_t kPieceChars = 255;

  // `key` holds `key_length` bytes and must outlive the finder.
  keyed_piece_finder(const char *key, std::size_t key_length);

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

  enum class filter { anchor, pair, line_start };

  // The search in use, and, for tests, one fixed instead of chosen from the
  // stream: for the anchor, `first` is its offset in the key; for the pair,
  // `first` and `second` (first < second) are its bytes' offsets; for the
  // line start, `second` is its byte's offset; `third` is that of a byte
  // looked at where they lie (kNoThird: none).
  static constexpr std::size_t kNoThird = ~std::size_t{0};
  filter current_filter() const { return filter_; }
  void fix_filter(filter kind, std::size_t first = 0, std::size_t second = 0, std::size_t third = kNoThird);

  // The rest of the matching piece after the key, as a line read copies it:
  // up to a NUL byte or the piece's end, its line feed included.  At most
  // 255 - key length characters and a terminator.
  const char *rest() const { return rest_; }

 private:
  // Up to this many of the key's bytes are tried as the byte to skip to.
  static constexpr std::size_t kAnchorChoices = 4;

  void take_rest(const unsigned char *from, const unsigned char *to);
  void complete_match();
  void choose_anchors();
  const unsigned char *next_candidate(const unsigned char *p, const unsigned char *end);
  const unsigned char *next_anchor_candidate(const unsigned char *p, const unsigned char *end);
  const unsigned char *next_pair_candidate(const unsigned char *p, const unsigned char *end);
  const unsigned char *next_line_candidate(const unsigned char *p, const unsigned char *end);
  void use_pair(std::size_t first, std::size_t second, std::size_t third);
  void judge(std::size_t candidates, std::size_t bytes);
  void choose_filter_on(const unsigned char *sample, std::size_t length);
  bool agrees(const unsigned char *at, const unsigned char *end) const;
  const unsigned char *next_agreeing(const unsigned char *p, const unsigned char *end) const;

  const unsigned char *key_;
  std::size_t key_length_;
  bool key_fits_;              // no piece can hold a longer key
  // The byte of the key that the search skips to, by its offset in the key:
  // the rarest in the stream of those tried (see choose_anchors()).
  std::size_t anchor_ = 0;
  std::size_t anchors_[kAnchorChoices] = {};  // offsets to try, rarest-looking first
  std::size_t anchor_count_ = 1;
  std::size_t anchor_tried_ = 0;  // anchors_[0 .. anchor_tried_) tried out
  std::size_t best_anchor_ = 0;
  std::size_t best_spacing_ = 0;  // bytes per candidate of the best anchor so far
  std::size_t window_hits_ = 0;   // candidates of the anchor being tried out
  std::size_t window_bytes_ = 0;  // bytes searched for them
  std::size_t offsets_ = 0;       // the key's bytes up to its first line feed
  filter filter_ = filter::anchor;
  bool filter_fixed_ = false;
  std::size_t pair_first_ = 0;  // the pair's first offset in the key (the pair: not the line start)
  pair_query pair_query_;        // what the pair search looks for from there
  std::size_t pair_reach_ = 0;   // the furthest of the key's bytes it looks at
  std::size_t pair_partner_ = 0;
  std::uint64_t drifted_[4] = {};  // see choose_filter()
  // Judging the search in use: candidates and bytes searched since the last
  // judgement and since the last choice, how many candidates a new choice
  // waits for, and whether the last one helped (see judge()).
  std::size_t judged_candidates_ = 0;
  std::size_t judged_bytes_ = 0;
  std::size_t candidates_since_choice_ = 0;
  std::size_t bytes_since_choice_ = 0;
  std::size_t due_spacing_ = 0;       // bytes per candidate when a choice came due
  std::size_t last_due_spacing_ = 0;  // the same for the choice before
  std::size_t choice_wait_;
  bool choice_due_ = false;
  std::size_t piece_length_ = 0;  // bytes of the current piece read so far
  std::size_t key_from_ = 0;      // of them, the byte order mark's, before the key's place
  bool key_matches_;           // the piece's bytes so far agree with the key
  std::size_t rest_length_ = 0;
  bool rest_cut_ = false;      // a NUL byte ended the rest
  bool found_ = false;
  char rest_[kPieceChars + 1];
};

}  // namespace brisalun

#endif
