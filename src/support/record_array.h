// RecordArray: the growable table of fixed-size plain records behind every variable-length table
// of the client. Records are copied in bytewise and never moved one by one; storage grows by the
// step (4 unless SetGrowBy says otherwise) and then doubles, and Clear keeps it for refilling.
// TypedRecordArray<T> is the variant whose records own a buffer: Release clears each first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/platform.h"

namespace qv {

class RecordArray {
 public:
  // REQUIRES: elementSize > 0. allocator outlives the array.
  explicit RecordArray(std::int32_t elementSize, Allocator& allocator = SystemAllocator());
  ~RecordArray();
  RecordArray(const RecordArray&) = delete;
  RecordArray& operator=(const RecordArray&) = delete;

  // Copies elementSize bytes of record into the next slot. Returns the new count, or 0 (array
  // unchanged) when record is null or growing failed.
  std::int32_t Append(const void* record);
  // The record at i, or null when i < 0 or i >= Count().
  void* At(std::int32_t i);
  const void* At(std::int32_t i) const;
  std::int32_t Count() const { return count_; }
  std::int32_t Capacity() const { return capacity_; }
  std::int32_t GrowBy() const { return growBy_; }
  // Count becomes 0; storage and capacity stay.
  void Clear() { count_ = 0; }
  // Takes n only when n > 1.
  void SetGrowBy(std::int32_t n) {
    if (n > 1) growBy_ = n;
  }
  // Frees the storage (count and capacity become 0).
  void Release();

 private:
  std::uint8_t* storage_ = nullptr;
  std::int32_t count_ = 0;
  std::int32_t elementSize_;
  std::int32_t capacity_ = 0;
  std::int32_t growBy_ = 4;
  Allocator* allocator_;
};

// Same table with typed access. T must be trivially copyable. When T has a member function
// void Clear() (records owning a buffer), Release runs it on each record first.
template <typename T>
class TypedRecordArray {
  static_assert(std::is_trivially_copyable_v<T>, "records are copied bytewise");

 public:
  explicit TypedRecordArray(Allocator& allocator = SystemAllocator())
      : array_(static_cast<std::int32_t>(sizeof(T)), allocator) {}
  ~TypedRecordArray() { Release(); }

  std::int32_t Append(const T& record) { return array_.Append(&record); }
  T* At(std::int32_t i) { return static_cast<T*>(array_.At(i)); }
  const T* At(std::int32_t i) const { return static_cast<const T*>(array_.At(i)); }
  std::int32_t Count() const { return array_.Count(); }
  std::int32_t Capacity() const { return array_.Capacity(); }
  void Clear() { array_.Clear(); }
  void SetGrowBy(std::int32_t n) { array_.SetGrowBy(n); }
  void Release() {
    if constexpr (requires(T & t) { t.Clear(); }) {
      for (std::int32_t i = 0; i < array_.Count(); ++i) At(i)->Clear();
    }
    array_.Release();
  }

 private:
  RecordArray array_;
};

}  // namespace qv
