// EventQueue: the 256 events the game has handed to cb and the frame loop has not handled yet,
// each with a private copy of its bytes (length bytes and a NUL). Filled by cb and by re-queues,
// emptied by the drain of the frame loop and by negative-budget frames.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace qv {

struct QueuedEvent {
  std::int32_t type = 0;
  std::int32_t length = 0;  // 0 when the event came without data or with a length below 1
  std::int32_t retries = 0;
  char* data = nullptr;  // owned: length bytes and a NUL; null when there is none
};

inline constexpr char kEventOverflowText[] = "QV ERROR: Event Overflow";

class EventQueue {
 public:
  static constexpr std::int32_t kSlots = 256;

  explicit EventQueue(Allocator& allocator) : allocator_(&allocator) {}
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Null on success, kEventOverflowText when all 256 slots are in use (the event is dropped).
  // A copy that cannot be allocated leaves the slot without data.
  const char* Append(std::int32_t type, std::int32_t length, const void* data, std::int32_t retries);

  std::int32_t Count() const { return count_; }
  QueuedEvent& Slot(std::int32_t i) { return slots_[i]; }
  // Frees slot i's copy and marks it as holding none.
  void FreeData(std::int32_t i);
  // Drops the first n events (their copies are already freed), moving the rest to the front.
  void RemoveFront(std::int32_t n);
  // Takes the newest event off the queue; its slot stays readable until the next Append.
  // REQUIRES: Count() > 0.
  std::int32_t PopNewest() { return --count_; }

 private:
  Allocator* allocator_;
  std::int32_t count_ = 0;
  QueuedEvent slots_[kSlots];
};

}  // namespace qv
