// The JPEG 2000 engine's messages as the image tool says them: the text of
// one message on one line, without its lead-in.
#pragma once

#include <string>

#include "core/jpeg2000/common/rvu_messaging.h"

class ImgConvEngineText : public rvu_core::rvu_message {
 public:
  using rvu_core::rvu_message::add_text;
  // A new message: the text collected so far is dropped.
  void begin_message() override;
  // The lead-in ("Ruvello Core Warning:\n" ...) comes first, alone, and is
  // left out; line ends, tabs and runs of blanks become one blank. A text
  // that memory cannot hold is kept as far as it goes.
  void add_text(const char* text) override;
  // The message so far, without blanks at its end.
  std::string Text() const;

 private:
  std::string text_;
  bool lead_in_ = false;
};
