// The bounded channel between a stream's network thread and the player, and the player's
// blocking reader over it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/decoder_reader.h"

namespace radio::stream {

// One sender thread, one receiver. All members are guarded by the channel's own mutex.
class Channel {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Channel(size_t capacity) : capacity_(capacity) {}

  // Sender side. send() blocks while `capacity` messages wait; false once the receiver is
  // gone (the chunk is dropped). close_sender() marks the end of the stream.
  bool send(std::vector<uint8_t> chunk);
  bool send_error(const std::string& text);
  void close_sender();
  bool receiver_gone() const;
  // Sleeps up to `d`, waking early when the receiver goes; true when it is gone.
  bool wait_receiver_gone(Clock::duration d);

  // Receiver side.
  enum class Got { Chunk, Error, Closed, TimedOut };
  Got receive(std::vector<uint8_t>& chunk, std::string& error, Clock::time_point deadline);
  void close_receiver();

 private:
  struct Message {
    std::vector<uint8_t> chunk;
    std::optional<std::string> error;
  };
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<Message> queue_;
  size_t capacity_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

// The player's end of a channel: blocks up to `wait` for each chunk, then fails with the
// timed-out IoError "the station stopped sending". The end of the sender reads as the end
// of the stream; an error message is thrown once. Empty chunks are skipped. Dropping the
// reader tells the sender to stop.
class NetReader : public audio::decoder::ByteReader {
 public:
  NetReader(std::shared_ptr<Channel> channel, std::chrono::milliseconds wait)
      : channel_(std::move(channel)), wait_(wait) {}
  ~NetReader() override { channel_->close_receiver(); }
  NetReader(const NetReader&) = delete;
  NetReader& operator=(const NetReader&) = delete;

  size_t read(uint8_t* buf, size_t size) override;
  // Like read, but gives up (timed out) at `deadline` even when chunks keep dripping in.
  size_t read_until(uint8_t* buf, size_t size, Channel::Clock::time_point deadline);

 private:
  std::shared_ptr<Channel> channel_;
  std::chrono::milliseconds wait_;
  std::vector<uint8_t> chunk_;
  size_t pos_ = 0;
};

}  // namespace radio::stream
