// Lock-free single-producer single-consumer ring with split ends.
//
// `make<T>(capacity)` allocates one ring and returns its two ends. The `Producer` belongs
// to exactly one thread at a time, the `Consumer` to exactly one (possibly another) thread;
// each end is move-only and may be handed to another thread by moving it (for example a
// player ring's consumer travels through the hand-off ring to the render callback).
//
// Guarantees:
// - The ring holds exactly `capacity` elements (not one less): `room()` + `size()` ==
//   `capacity()` when nothing moves.
// - No operation blocks, waits or allocates. The only allocation is in `make`; the only
//   freeing happens when the last of the two ends is destroyed (it then destroys any
//   elements still held and the storage). Drop ends on a thread that may free memory.
// - Elements may be move-only (the hand-off ring carries other rings' consumers).
// - The consumer can see whether the producer still exists (`producer_alive`), so an empty
//   ring whose producer is gone means "no more data will ever come".
// - Acquire/release ordering: everything the producer wrote before a push is visible to the
//   consumer after the matching pop.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

namespace audio::ring {

namespace detail {

// Storage is a power of two at least `capacity` long so that indexing is a mask; the
// logical capacity is kept exactly. Read and write counters only ever grow.
template <class T>
struct Core {
  explicit Core(size_t cap)
      : capacity(cap), mask(std::bit_ceil(cap < 1 ? size_t{1} : cap) - 1),
        slots(std::allocator<T>().allocate(mask + 1)) {}
  ~Core() {
    uint64_t r = read.load(std::memory_order_relaxed);
    uint64_t w = write.load(std::memory_order_relaxed);
    if constexpr (!std::is_trivially_destructible_v<T>)
      for (; r != w; ++r) std::destroy_at(slots + (r & mask));
    std::allocator<T>().deallocate(slots, mask + 1);
  }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  const size_t capacity;
  const size_t mask;
  T* const slots;
  std::atomic<bool> producer_alive{true};
  alignas(64) std::atomic<uint64_t> write{0};  // written by the producer only
  alignas(64) std::atomic<uint64_t> read{0};   // written by the consumer only
};

}  // namespace detail

template <class T>
class Producer;
template <class T>
class Consumer;

// Allocates a ring with room for `capacity` elements (a capacity of 0 gives a ring that is
// always full and always empty). Any thread; allocates.
template <class T>
std::pair<Producer<T>, Consumer<T>> make(size_t capacity);

// Producing end. All members are for the one producing thread; none blocks or allocates.
template <class T>
class Producer {
 public:
  Producer() = default;  // an end without a ring: full, and pushes fail
  Producer(Producer&&) noexcept = default;
  Producer& operator=(Producer&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::move(other.core_);
      read_cache_ = other.read_cache_;
    }
    return *this;
  }
  ~Producer() { release(); }

  explicit operator bool() const { return core_ != nullptr; }
  size_t capacity() const { return core_ ? core_->capacity : 0; }

  // Free places right now (may grow concurrently as the consumer pops).
  size_t room() {
    if (!core_) return 0;
    uint64_t w = core_->write.load(std::memory_order_relaxed);
    read_cache_ = core_->read.load(std::memory_order_acquire);
    return core_->capacity - static_cast<size_t>(w - read_cache_);
  }

  // Moves `value` into the ring when there is a free place and returns true; otherwise
  // returns false and leaves `value` untouched.
  bool push(T&& value) {
    if (!core_) return false;
    uint64_t w = core_->write.load(std::memory_order_relaxed);
    if (w - read_cache_ >= core_->capacity) {
      read_cache_ = core_->read.load(std::memory_order_acquire);
      if (w - read_cache_ >= core_->capacity) return false;
    }
    std::construct_at(core_->slots + (w & core_->mask), std::move(value));
    core_->write.store(w + 1, std::memory_order_release);
    return true;
  }
  bool push(const T& value)
    requires std::is_copy_constructible_v<T>
  {
    T copy(value);
    return push(std::move(copy));
  }

  // Copies as many of the `n` values as fit; returns how many were pushed.
  size_t push_slice(const T* values, size_t n)
    requires std::is_trivially_copyable_v<T>
  {
    if (!core_) return 0;
    uint64_t w = core_->write.load(std::memory_order_relaxed);
    size_t free = core_->capacity - static_cast<size_t>(w - read_cache_);
    if (free < n) {
      read_cache_ = core_->read.load(std::memory_order_acquire);
      free = core_->capacity - static_cast<size_t>(w - read_cache_);
    }
    if (n > free) n = free;
    // At most two contiguous stretches: up to the end of the storage, then from its start.
    const size_t at = static_cast<size_t>(w & core_->mask);
    const size_t first = std::min(n, core_->mask + 1 - at);
    if (first > 0) std::memcpy(core_->slots + at, values, first * sizeof(T));
    if (n > first) std::memcpy(core_->slots, values + first, (n - first) * sizeof(T));
    core_->write.store(w + n, std::memory_order_release);
    return n;
  }

 private:
  friend std::pair<Producer<T>, Consumer<T>> make<T>(size_t);
  explicit Producer(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {}
  void release() {
    if (core_) {
      core_->producer_alive.store(false, std::memory_order_release);
      core_.reset();
    }
  }

  std::shared_ptr<detail::Core<T>> core_;
  uint64_t read_cache_ = 0;  // last seen read counter (only ever behind the real one)
};

// Consuming end. All members are for the one consuming thread; none blocks or allocates.
template <class T>
class Consumer {
 public:
  Consumer() = default;  // an end without a ring: empty, producer gone
  Consumer(Consumer&&) noexcept = default;
  Consumer& operator=(Consumer&&) noexcept = default;

  explicit operator bool() const { return core_ != nullptr; }
  size_t capacity() const { return core_ ? core_->capacity : 0; }

  // Elements ready to pop right now (may grow concurrently as the producer pushes).
  size_t size() {
    if (!core_) return 0;
    write_cache_ = core_->write.load(std::memory_order_acquire);
    return static_cast<size_t>(write_cache_ - core_->read.load(std::memory_order_relaxed));
  }

  // Whether the producing end still exists. Check it after finding the ring empty: once it
  // reads false, everything the producer ever pushed is already visible to `size`.
  bool producer_alive() const {
    return core_ && core_->producer_alive.load(std::memory_order_acquire);
  }

  // Moves the oldest element out, or returns false when the ring is empty.
  bool pop(T& out) {
    if (!core_) return false;
    uint64_t r = core_->read.load(std::memory_order_relaxed);
    if (r == write_cache_) {
      write_cache_ = core_->write.load(std::memory_order_acquire);
      if (r == write_cache_) return false;
    }
    T* slot = core_->slots + (r & core_->mask);
    out = std::move(*slot);
    std::destroy_at(slot);
    core_->read.store(r + 1, std::memory_order_release);
    return true;
  }
  std::optional<T> pop() {
    if (!core_) return std::nullopt;
    uint64_t r = core_->read.load(std::memory_order_relaxed);
    if (r == write_cache_) {
      write_cache_ = core_->write.load(std::memory_order_acquire);
      if (r == write_cache_) return std::nullopt;
    }
    T* slot = core_->slots + (r & core_->mask);
    std::optional<T> out(std::move(*slot));
    std::destroy_at(slot);
    core_->read.store(r + 1, std::memory_order_release);
    return out;
  }

  // Copies up to `n` of the oldest values out; returns how many were popped.
  size_t pop_slice(T* out, size_t n)
    requires std::is_trivially_copyable_v<T>
  {
    if (!core_) return 0;
    uint64_t r = core_->read.load(std::memory_order_relaxed);
    size_t have = static_cast<size_t>(write_cache_ - r);
    if (have < n) {
      write_cache_ = core_->write.load(std::memory_order_acquire);
      have = static_cast<size_t>(write_cache_ - r);
    }
    if (n > have) n = have;
    const size_t at = static_cast<size_t>(r & core_->mask);
    const size_t first = std::min(n, core_->mask + 1 - at);
    if (first > 0) std::memcpy(out, core_->slots + at, first * sizeof(T));
    if (n > first) std::memcpy(out + first, core_->slots, (n - first) * sizeof(T));
    core_->read.store(r + n, std::memory_order_release);
    return n;
  }

 private:
  friend std::pair<Producer<T>, Consumer<T>> make<T>(size_t);
  explicit Consumer(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {}

  std::shared_ptr<detail::Core<T>> core_;
  uint64_t write_cache_ = 0;  // last seen write counter (only ever behind the real one)
};

template <class T>
std::pair<Producer<T>, Consumer<T>> make(size_t capacity) {
  auto core = std::make_shared<detail::Core<T>>(capacity);
  return {Producer<T>(core), Consumer<T>(std::move(core))};
}

}  // namespace audio::ring
