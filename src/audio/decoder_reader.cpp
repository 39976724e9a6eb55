/*
 * Serves bytes out of vectors with a moving position. The prefixed reader drains its head before
 * it touches the inner reader, so a read across the boundary returns a short count.
 */
#include "audio/decoder_reader.h"

#include <algorithm>
#include <cstring>

namespace audio::decoder {

size_t MemoryReader::read(uint8_t* buf, size_t size) {
  size_t n = std::min(size, bytes_.size() - pos_);
  if (n) std::memcpy(buf, bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

size_t PrefixedReader::read(uint8_t* buf, size_t size) {
  if (pos_ < head_.size()) {
    size_t n = std::min(size, head_.size() - pos_);
    std::memcpy(buf, head_.data() + pos_, n);
    pos_ += n;
    if (pos_ == head_.size()) {
      head_.clear();
      head_.shrink_to_fit();
      pos_ = 0;
    }
    return n;
  }
  return inner_ ? inner_->read(buf, size) : 0;
}

}  // namespace audio::decoder
