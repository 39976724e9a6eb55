// An unbounded multi-producer channel of messages for the engine's control thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace audio::engine {

template <class T>
class Channel {
  struct Core {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<T> items;     // guarded by lock
    bool closed = false;     // guarded by lock: no message is taken any more
  };

 public:
  // Sending side; copies share the channel. Any thread.
  class Sender {
   public:
    Sender() = default;
    // Queues the message; when the receiving side has gone it is dropped silently.
    void send(T value) const {
      if (!core_) return;
      {
        std::lock_guard<std::mutex> hold(core_->lock);
        if (core_->closed) return;
        core_->items.push_back(std::move(value));
      }
      core_->ready.notify_one();
    }

   private:
    friend class Channel;
    explicit Sender(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
  };

  // Receiving side; one thread.
  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() { close(); }
    // Blocks until a message comes; nothing once the channel is closed and drained.
    std::optional<T> recv() {
      std::unique_lock<std::mutex> hold(core_->lock);
      core_->ready.wait(hold, [&] { return core_->closed || !core_->items.empty(); });
      if (core_->items.empty()) return std::nullopt;
      T value = std::move(core_->items.front());
      core_->items.pop_front();
      return value;
    }
    // The same, waiting at most `limit`: nothing when none came in time or the channel is
    // closed and drained (`closed` tells which).
    template <class Duration>
    std::optional<T> recv_for(Duration limit, bool& closed) {
      std::unique_lock<std::mutex> hold(core_->lock);
      core_->ready.wait_for(hold, limit, [&] { return core_->closed || !core_->items.empty(); });
      closed = core_->closed && core_->items.empty();
      if (core_->items.empty()) return std::nullopt;
      T value = std::move(core_->items.front());
      core_->items.pop_front();
      return value;
    }
    // Ends the channel from the receiving side: queued and later messages are dropped.
    void close() {
      if (!core_) return;
      std::deque<T> dropped;
      {
        std::lock_guard<std::mutex> hold(core_->lock);
        core_->closed = true;
        dropped.swap(core_->items);
      }
      core_->ready.notify_all();
    }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
  };

  // Closes the channel from the sending side: messages already queued are still received,
  // then `recv` answers nothing; later sends are dropped.
  static void close(const Sender& sender) {
    if (!sender.core_) return;
    {
      std::lock_guard<std::mutex> hold(sender.core_->lock);
      sender.core_->closed = true;
    }
    sender.core_->ready.notify_all();
  }

  static std::pair<Sender, Receiver> make() {
    auto core = std::make_shared<Core>();
    return {Sender(core), Receiver(core)};
  }
};

}  // namespace audio::engine
