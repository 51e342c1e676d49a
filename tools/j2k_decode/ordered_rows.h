// The rows of a rendering, written in order into a file that is never
// sought, so that a pipe or a FIFO does as well as a file. New regions that
// continue the rows written so far across the whole width go out as they
// come; any other part of a row is held until every row above it and the
// rest of its own row are there, at most `capacity` rows from the first row
// not yet written (the rows of one `process` call).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/jpeg2000/codestream/rvu_codestream.h"

class ordered_rows {
 public:
  enum result { kWritten, kWriteFailed, kOutOfOrder };

  ordered_rows(FILE* file, const rvu_core::rvu_dims& region, int channels, int capacity)
      : file_(file),
        region_(region),
        row_bytes_(size_t(region.size.x) * size_t(channels)),
        channels_(channels),
        capacity_(capacity > 0 ? capacity : 1) {}

  // Takes a new region of the rendering, its rows one after another from
  // `buf`, each as wide as the region: kWriteFailed when a write fails
  // (errno says why), kOutOfOrder when it lies outside the rendering, above
  // the rows written, or gives a row more than its width, or when it would
  // be held and reaches more than `capacity` rows below the first row not
  // yet written (nothing of it is taken then).
  result take(const rvu_core::rvu_dims& fresh, const uint8_t* buf) {
    if (fresh.is_empty()) return kWritten;
    const int64_t first = int64_t(fresh.pos.y) - region_.pos.y;
    const int64_t left = int64_t(fresh.pos.x) - region_.pos.x;
    if (first < next_ || first + fresh.size.y > region_.size.y || left < 0 ||
        left + fresh.size.x > region_.size.x)
      return kOutOfOrder;
    if (held_rows_ == 0 && first == next_ && fresh.size.x == region_.size.x) {
      const size_t n = row_bytes_ * size_t(fresh.size.y);
      if (std::fwrite(buf, 1, n, file_) != n) return kWriteFailed;
      next_ += fresh.size.y;
      return kWritten;
    }
    if (first + fresh.size.y > next_ + capacity_) return kOutOfOrder;
    if (held_.empty()) {
      held_.assign(row_bytes_ * size_t(capacity_), 0);
      filled_.assign(size_t(capacity_), 0);
    }
    const size_t piece = size_t(fresh.size.x) * size_t(channels_);
    const size_t at = size_t(left) * size_t(channels_);
    for (int y = 0; y < fresh.size.y; y++)  // more of a row than it has
      if (filled_[size_t((first + y) % capacity_)] + piece > row_bytes_) return kOutOfOrder;
    for (int y = 0; y < fresh.size.y; y++) {
      const size_t slot = size_t((first + y) % capacity_);
      if (filled_[slot] == 0) held_rows_++;
      std::memcpy(held_.data() + slot * row_bytes_ + at, buf + size_t(y) * piece, piece);
      filled_[slot] += piece;
    }
    // The rows now complete, in order.
    while (held_rows_ > 0) {
      const size_t slot = size_t(next_ % capacity_);
      if (filled_[slot] < row_bytes_) break;
      if (std::fwrite(held_.data() + slot * row_bytes_, 1, row_bytes_, file_) != row_bytes_)
        return kWriteFailed;
      filled_[slot] = 0;
      held_rows_--;
      next_++;
    }
    return kWritten;
  }

  // The rows written, from the top of the rendering.
  int64_t rows_written() const { return next_; }

 private:
  FILE* file_;
  rvu_core::rvu_dims region_;
  size_t row_bytes_;
  int channels_, capacity_;
  int64_t next_ = 0;   // the first row not yet written, from the region's top
  int held_rows_ = 0;  // rows with a part held
  std::vector<uint8_t> held_;   // `capacity_` rows, row r at r % capacity_
  std::vector<size_t> filled_;  // the bytes of each held row that are there
};
