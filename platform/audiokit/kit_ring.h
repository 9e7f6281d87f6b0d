// A bounded single-producer, single-consumer ring of preallocated slots:
// one thread writes a slot in place and commits it, another reads the
// oldest committed slot in place and releases it. Neither side waits or
// allocates; a full ring refuses the write and an empty one the read.
//
// Threads: exactly one producer thread and one consumer thread (which may
// be the same). The slots' contents pass from one to the other through the
// release/acquire pair on the indices.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

namespace audiokit {

template <typename T>
class SpscRing {
public:
  // Holds up to `capacity` slots (at least 1).
  explicit SpscRing(size_t capacity) : m_slots(capacity < 1 ? 2 : capacity + 1) {}
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  size_t Capacity() const { return m_slots.size() - 1; }

  // Producer: the slot to fill, or null when the ring is full; Commit makes
  // it readable.
  T* BeginWrite() {
    const size_t tail = m_tail.load(std::memory_order_relaxed);
    const size_t next = tail + 1 == m_slots.size() ? 0 : tail + 1;
    if (next == m_head.load(std::memory_order_acquire)) return nullptr;
    return &m_slots[tail];
  }
  void CommitWrite() {
    const size_t tail = m_tail.load(std::memory_order_relaxed);
    m_tail.store(tail + 1 == m_slots.size() ? 0 : tail + 1, std::memory_order_release);
  }
  bool Push(const T& value) {
    T* slot = BeginWrite();
    if (slot == nullptr) return false;
    *slot = value;
    CommitWrite();
    return true;
  }

  // Consumer: the oldest committed slot, or null when empty; EndRead gives
  // it back to the producer.
  T* BeginRead() {
    const size_t head = m_head.load(std::memory_order_relaxed);
    if (head == m_tail.load(std::memory_order_acquire)) return nullptr;
    return &m_slots[head];
  }
  void EndRead() {
    const size_t head = m_head.load(std::memory_order_relaxed);
    m_head.store(head + 1 == m_slots.size() ? 0 : head + 1, std::memory_order_release);
  }
  bool Pop(T* out) {
    T* slot = BeginRead();
    if (slot == nullptr) return false;
    *out = *slot;
    EndRead();
    return true;
  }

  // Producer side, before any consumer runs: every slot, to preallocate
  // what they hold.
  std::vector<T>& Slots() { return m_slots; }

private:
  std::vector<T> m_slots;
  alignas(64) std::atomic<size_t> m_head{0};  // next slot to read
  alignas(64) std::atomic<size_t> m_tail{0};  // next slot to write
};

}  // namespace audiokit
