/*
 * Carries byte chunks from a network thread to a reading thread through a bounded queue, and turns
 * them back into a plain blocking byte stream. One condition variable serves both directions, so
 * each change of state wakes all waiters and each rechecks its own condition. Closing the sender
 * leaves queued messages to be read, while closing the receiver discards them and makes blocked
 * and later sends return false.
 */
#include "radio/stream_channel.h"

#include <algorithm>
#include <cstring>

namespace radio::stream {

bool Channel::send(std::vector<uint8_t> chunk) {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return receiver_closed_ || queue_.size() < capacity_; });
  if (receiver_closed_) return false;
  queue_.push_back({std::move(chunk), std::nullopt});
  cv_.notify_all();
  return true;
}

bool Channel::send_error(const std::string& text) {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return receiver_closed_ || queue_.size() < capacity_; });
  if (receiver_closed_) return false;
  queue_.push_back({{}, text});
  cv_.notify_all();
  return true;
}

void Channel::close_sender() {
  std::lock_guard lock(m_);
  sender_closed_ = true;
  cv_.notify_all();
}

bool Channel::receiver_gone() const {
  std::lock_guard lock(m_);
  return receiver_closed_;
}

bool Channel::wait_receiver_gone(Clock::duration d) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, d, [&] { return receiver_closed_; });
}

Channel::Got Channel::receive(std::vector<uint8_t>& chunk, std::string& error, Clock::time_point deadline) {
  std::unique_lock lock(m_);
  if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty() || sender_closed_; })) return Got::TimedOut;
  // Closing also ends the wait, so the end is reported only once the queued messages, a final
  // error included, are drained.
  if (queue_.empty()) return Got::Closed;
  Message msg = std::move(queue_.front());
  queue_.pop_front();
  cv_.notify_all();
  if (msg.error) {
    error = *msg.error;
    return Got::Error;
  }
  chunk = std::move(msg.chunk);
  return Got::Chunk;
}

void Channel::close_receiver() {
  std::lock_guard lock(m_);
  receiver_closed_ = true;
  queue_.clear();
  cv_.notify_all();
}

size_t NetReader::read(uint8_t* buf, size_t size) {
  return read_until(buf, size, Channel::Clock::time_point::max());
}

size_t NetReader::read_until(uint8_t* buf, size_t size, Channel::Clock::time_point deadline) {
  if (size == 0) return 0;
  // An empty chunk must loop again: returning 0 for it would read as the end of the stream.
  while (pos_ >= chunk_.size()) {
    // The wait starts afresh for every chunk, so only `deadline` bounds the whole call; read()
    // passes the maximum, which leaves wait_ as the limit.
    auto until = std::min(deadline, Channel::Clock::now() + wait_);
    std::string error;
    switch (channel_->receive(chunk_, error, until)) {
      case Channel::Got::Chunk:
        pos_ = 0;
        break;
      case Channel::Got::Error:
        chunk_.clear();
        pos_ = 0;
        throw audio::decoder::IoError(error);
      case Channel::Got::Closed:
        chunk_.clear();
        pos_ = 0;
        return 0;
      case Channel::Got::TimedOut:
        throw audio::decoder::IoError("the station stopped sending", audio::decoder::IoError::Kind::TimedOut);
    }
  }
  size_t n = std::min(size, chunk_.size() - pos_);
  std::memcpy(buf, chunk_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace radio::stream
