// An unbounded multi-producer, single-consumer channel for the library worker's jobs.
// Senders are cheap to copy and may be used from any thread. Once the channel is closed
// (by `Sender::close`) or its receiver is gone, sends are refused and the receiver sees
// the end.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace library {

template <class T>
class Channel {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;  // guarded by mutex
    bool closed = false;  // guarded by mutex: no more sends, receiver ends
  };

 public:
  class Sender {
   public:
    Sender() = default;
    // Queues the value; false when the channel is closed or the receiver is gone (the
    // value is then dropped).
    bool send(T value) const {
      if (!state_) return false;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return false;
        state_->queue.push_back(std::move(value));
      }
      state_->ready.notify_one();
      return true;
    }
    // Ends the channel for every sender: the receiver stops at its next wait, dropping
    // what is still queued.
    void close() const {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        state_->queue.clear();
      }
      state_->ready.notify_all();
    }

   private:
    friend class Channel;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&&) = default;
    Receiver& operator=(Receiver&&) = default;
    // Marks the channel closed so that later sends are refused.
    ~Receiver() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      state_->queue.clear();
    }
    // Waits for the next value; none once the channel is closed.
    std::optional<T> recv() {
      std::unique_lock lock(state_->mutex);
      state_->ready.wait(lock, [&] { return state_->closed || !state_->queue.empty(); });
      if (state_->closed) return std::nullopt;
      T value = std::move(state_->queue.front());
      state_->queue.pop_front();
      return value;
    }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace library
