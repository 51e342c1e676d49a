// What the modules say of an image they decode all the same: libjpeg's
// warnings through the JPEG module's handler, the JPEG 2000 engine's
// through the engine's, and the tool's own notices.
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "core/codecs/codec_jpeg.h"
#include "tools/imgconv/imgconv.h"
#include "tools/imgconv/imgconv_engine_text.h"

void ImgConvEngineText::begin_message() {
  text_.clear();
  lead_in_ = true;
}

void ImgConvEngineText::add_text(const char* text) {
  const size_t n = std::char_traits<char>::length(text);
  const bool lead_in = lead_in_ && n > 2 && text[n - 2] == ':' && text[n - 1] == '\n';
  lead_in_ = false;
  if (lead_in) return;
  try {
    for (; *text != 0; text++) {
      const bool blank = *text == '\n' || *text == '\t' || *text == ' ';
      if (blank && (text_.empty() || text_.back() == ' ')) continue;
      text_ += blank ? ' ' : *text;
    }
  } catch (const std::bad_alloc&) {
  }
}

std::string ImgConvEngineText::Text() const {
  std::string text;
  try {
    text = text_;
  } catch (const std::bad_alloc&) {
    return text;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The engine's warnings, each as it ends.
class ImgConvWarnings::EngineSink final : public ImgConvEngineText {
 public:
  explicit EngineSink(ImgConvWarnings& owner) : owner_(owner) {}
  void deliver(bool complete) override {
    if (complete) owner_.Add(owner_.m_Warnings, Text().c_str());
  }

 private:
  ImgConvWarnings& owner_;
};

ImgConvWarnings* ImgConvWarnings::s_pCurrent = nullptr;

ImgConvWarnings::ImgConvWarnings()
    : m_pPrevious(s_pCurrent),
      m_pEngine(new EngineSink(*this)),
      m_pPreviousJpeg(Codec_JpegSetWarnings(this)),
      m_pPreviousEngine(rvu_core::rvu_customize_warnings(m_pEngine.get())) {
  s_pCurrent = this;
}

ImgConvWarnings::~ImgConvWarnings() {
  rvu_core::rvu_customize_warnings(m_pPreviousEngine);
  Codec_JpegSetWarnings(m_pPreviousJpeg);
  s_pCurrent = m_pPrevious;
}

void ImgConvWarnings::Notice(const char* text) {
  if (s_pCurrent) Add(s_pCurrent->m_Notices, text);
}

void ImgConvWarnings::Warn(const char* text) { Add(m_Warnings, text); }

void ImgConvWarnings::Add(std::vector<std::string>& list, const char* text) {
  if (*text == 0 || std::find(list.begin(), list.end(), text) != list.end()) return;
  try {
    list.emplace_back(text);
  } catch (const std::bad_alloc&) {
    // A text that memory cannot hold stays unsaid.
  }
}
