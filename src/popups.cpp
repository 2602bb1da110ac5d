// Value popups: a label and a value composed into a two-line message.
#include <cstddef>

#include "brisalun_dll.h"
#include "float_text.h"
#include "platform/engine.h"

namespace {

// The composed message: at most 99 characters and a terminator.  A longer
// composition is cut there.
class message_text {
 public:
  void append(const char *text) {
    while (*text != '\0' && length_ < kMaxLength) text_[length_++] = *text++;
  }
  void append(const char *text, std::size_t count) {
    for (std::size_t i = 0; i < count && length_ < kMaxLength; ++i) text_[length_++] = text[i];
  }
  const char *terminated() {
    text_[length_] = '\0';
    return text_;
  }

 private:
  static constexpr std::size_t kMaxLength = 99;
  char text_[kMaxLength + 1];
  std::size_t length_ = 0;
};

}  // namespace

extern "C" void BRISALUN_CALL VQL_ValuePopup(const char *title,
                                              const char *label, float value) {
  char number[brisalun::kFloatTextMax];
  const std::size_t number_length = brisalun::write_float_text(value, number);
  message_text message;
  message.append(label);
  message.append("\n");
  message.append(number, number_length);
  (void)MessagePopup(title, message.terminated());
}

extern "C" void BRISALUN_CALL VQL_StrValuePopup(const char *title,
                                                 const char *label,
                                                 const char *value) {
  message_text message;
  message.append(label);
  message.append("\n");
  message.append(value);
  (void)MessagePopup(title, message.terminated());
}
