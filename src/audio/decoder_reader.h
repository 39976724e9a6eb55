// Blocking byte readers: the interface between the sources of bytes (station streams, files
// in memory, test scripts) and the decoders that consume them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace audio::decoder {

// A failure of a byte reader. what() is the text written for the user (for example
// "the station stopped sending"); kind() tells a time-out from other failures.
class IoError : public std::runtime_error {
 public:
  enum class Kind { Other, TimedOut };
  explicit IoError(const std::string& text, Kind kind = Kind::Other)
      : std::runtime_error(text), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// A blocking source of bytes. One thread uses a reader at a time; a reader may be created
// on one thread and moved to another (owned through std::unique_ptr).
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to `size` bytes into `buf`, blocking until at least one byte is there, the
  // stream ends or it fails. Returns the number of bytes read: 0 means the end of the
  // stream (or `size` 0). Throws IoError on failure; a reader that has thrown may be read
  // again and then usually reports the end.
  virtual size_t read(uint8_t* buf, size_t size) = 0;
};

// Bytes held in memory, read front to back.
class MemoryReader : public ByteReader {
 public:
  explicit MemoryReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  explicit MemoryReader(const std::string& bytes) : bytes_(bytes.begin(), bytes.end()) {}
  size_t read(uint8_t* buf, size_t size) override;

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

// The bytes of `head` first (taken over without a copy), then the rest of `inner`.
// The decoder selection uses it to hand on the bytes it sniffed.
class PrefixedReader : public ByteReader {
 public:
  PrefixedReader(std::vector<uint8_t> head, std::unique_ptr<ByteReader> inner)
      : head_(std::move(head)), inner_(std::move(inner)) {}
  size_t read(uint8_t* buf, size_t size) override;

 private:
  std::vector<uint8_t> head_;
  size_t pos_ = 0;
  std::unique_ptr<ByteReader> inner_;
};

}  // namespace audio::decoder
