// RecordArray storage: one contiguous block from the array's allocator, grown by the step and
// then doubled, never shrunk until Release.
#include "support/record_array.h"

#include <limits>

namespace qv {

RecordArray::RecordArray(std::int32_t elementSize, Allocator& allocator)
    : elementSize_(elementSize), allocator_(&allocator) {}

RecordArray::~RecordArray() { Release(); }

std::int32_t RecordArray::Append(const void* record) {
  if (record == nullptr || elementSize_ <= 0) return 0;
  if (count_ == capacity_) {
    std::int64_t newCapacity = capacity_ < growBy_ ? std::int64_t{growBy_} : std::int64_t{capacity_} * 2;
    if (newCapacity > std::numeric_limits<std::int32_t>::max()) return 0;
    std::uint64_t bytes = static_cast<std::uint64_t>(newCapacity) * static_cast<std::uint64_t>(elementSize_);
    if (bytes > std::numeric_limits<std::size_t>::max()) return 0;
    auto* block = static_cast<std::uint8_t*>(allocator_->Allocate(static_cast<std::size_t>(bytes)));
    if (block == nullptr) return 0;
    if (count_ > 0) std::memcpy(block, storage_, static_cast<std::size_t>(count_) * elementSize_);
    allocator_->Free(storage_);
    storage_ = block;
    capacity_ = static_cast<std::int32_t>(newCapacity);
  }
  std::memcpy(storage_ + static_cast<std::size_t>(count_) * elementSize_, record,
              static_cast<std::size_t>(elementSize_));
  return ++count_;
}

void* RecordArray::At(std::int32_t i) {
  if (i < 0 || i >= count_) return nullptr;
  return storage_ + static_cast<std::size_t>(i) * elementSize_;
}

const void* RecordArray::At(std::int32_t i) const {
  if (i < 0 || i >= count_) return nullptr;
  return storage_ + static_cast<std::size_t>(i) * elementSize_;
}

void RecordArray::Release() {
  if (storage_ != nullptr) allocator_->Free(storage_);
  storage_ = nullptr;
  count_ = 0;
  capacity_ = 0;
}

}  // namespace qv
