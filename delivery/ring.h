// A ring of fixed size from one thread to one other: the producer pushes
// without allocating, locking or waiting (a full ring refuses the item), the
// consumer takes what has come.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace delivery {

template <class T> class ring {
  public:
    // Every place allocated and touched now, none later.
    explicit ring(std::size_t capacity) : items_(new T[capacity]()), capacity_(capacity) {}

    std::size_t capacity() const { return capacity_; }

    // The producer's: false, and nothing pushed, when fewer than keep_free + 1
    // places are free (keep_free places stay for what must not be refused).
    bool push(const T& item, std::size_t keep_free = 0) {
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        const std::uint64_t tail = tail_.load(std::memory_order_acquire);
        if (head - tail + keep_free >= capacity_) {
            return false;
        }
        items_[head % capacity_] = item;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // The consumer's: takes what has come, oldest first, up to out's size;
    // gives how many.
    std::size_t pop(std::span<T> out) {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        const std::uint64_t head = head_.load(std::memory_order_acquire);
        const std::size_t count = static_cast<std::size_t>(
            std::min<std::uint64_t>(head - tail, static_cast<std::uint64_t>(out.size())));
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = items_[(tail + i) % capacity_];
        }
        tail_.store(tail + count, std::memory_order_release);
        return count;
    }

  private:
    std::unique_ptr<T[]> items_;
    std::size_t capacity_;
    // Counts of items pushed and taken, each written by one side only.
    alignas(64) std::atomic<std::uint64_t> head_{0};
    alignas(64) std::atomic<std::uint64_t> tail_{0};
};

} // namespace delivery
