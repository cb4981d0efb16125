#include "host/event_queue.h"

#include <cstring>

namespace qv {

EventQueue::~EventQueue() {
  for (std::int32_t i = 0; i < kSlots; ++i) FreeData(i);
}

const char* EventQueue::Append(std::int32_t type, std::int32_t length, const void* data, std::int32_t retries) {
  if (count_ >= kSlots) return kEventOverflowText;
  QueuedEvent& slot = slots_[count_];
  slot.type = type;
  slot.retries = retries;
  slot.length = 0;
  slot.data = nullptr;
  if (data != nullptr) {
    // length is at most 2^31 - 1, so length + 1 fits a size_t on every build.
    const std::size_t bytes = length < 1 ? 0 : static_cast<std::size_t>(length);
    slot.length = static_cast<std::int32_t>(bytes);
    char* copy = static_cast<char*>(allocator_->Allocate(bytes + 1));
    if (copy != nullptr) {
      if (bytes > 0) std::memcpy(copy, data, bytes);
      copy[bytes] = '\0';
      slot.data = copy;
    }
  }
  ++count_;
  return nullptr;
}

void EventQueue::FreeData(std::int32_t i) {
  if (slots_[i].data != nullptr) {
    allocator_->Free(slots_[i].data);
    slots_[i].data = nullptr;
  }
}

void EventQueue::RemoveFront(std::int32_t n) {
  if (n <= 0) return;
  if (n < count_) {
    std::memmove(&slots_[0], &slots_[n], static_cast<std::size_t>(count_ - n) * sizeof(QueuedEvent));
    count_ -= n;
  } else {
    count_ = 0;
  }
  // Slots past count_ may still hold pointers that moved to the front; they are not owned there.
  for (std::int32_t i = count_; i < count_ + n && i < kSlots; ++i) slots_[i].data = nullptr;
}

}  // namespace qv
