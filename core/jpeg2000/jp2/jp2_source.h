// A JP2 file seen as one object: the signature, file-type and header boxes
// are checked and read, and the contiguous code-stream box is then served as
// a compressed source.
#pragma once

#include <memory>

#include "core/jpeg2000/jp2/jp2_header.h"

namespace rvu_supp {

class jp2_source : public jp2_input_box {
 public:
  jp2_source() = default;
  ~jp2_source() noexcept(false) override;

  // A jp2_source opens only at a locator.
  bool open(jp2_input_box* super_box) override {
    (void)super_box;
    return false;
  }
  // Opens the first box; never lets an engine error out (false instead).
  // Reopening the same, unchanged family source keeps the header read.
  bool open(jp2_family_src* src, jp2_locator loc) override;
  // True once the header has been read and the code-stream box is open;
  // false while the data are not (yet) there or the file ended first.
  // Malformed files raise engine errors.
  bool read_header();

  jp2_dimensions get_dimensions() const;
  jp2_colour get_colour() const;
  jp2_palette get_palette() const;
  jp2_channels get_channels() const;
  jp2_resolution get_resolution() const;

 private:
  bool read_signature();
  void read_file_type();

  bool signature_read = false;
  bool file_type_read = false;
  bool header_read = false;
  bool codestream_found = false;
  bool header_complete = false;
  std::unique_ptr<jp2_header> header;
  jp2_family_src* family = nullptr;
  int family_open_count = 0;
};

}  // namespace rvu_supp
