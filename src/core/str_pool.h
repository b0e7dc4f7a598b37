// StrPool: makes the many small texts of one parse from large blocks instead of one allocation
// each. A Str made here is a Str like any other: it is shared, copied, changed (a change moves it
// to a record of its own) and released as usual, and it may outlive the pool. A block is freed
// when the pool has moved past it and the last Str made from it is released, so a text kept long
// after a parse keeps its block (at most kBlockSize bytes) alive with it.
//
// Like Str itself, a pool is used by one thread at a time; the Strs it made may be released on
// other threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/str.h"

namespace tw {

struct StrBlock;

class StrPool {
 public:
  StrPool() = default;
  ~StrPool();
  StrPool(const StrPool&) = delete;
  StrPool& operator=(const StrPool&) = delete;

  // A Str holding the `length` bytes at `text`, which must contain no zero byte. Texts of more
  // than kLargestPooled bytes get a record of their own. Out of memory: an empty Str.
  Str Make(const char* text, size_t length) {
    size_t size = RecordSize(length);
    if (length > kLargestPooled || static_cast<size_t>(mEnd - mNext) < size) return MakeInNewBlock(text, length);
    char* at = mNext;
    mNext += size;
    ++mMade;
    return Str(Str::Adopt{}, Place(at, text, length));
  }

  static constexpr size_t kBlockSize = 32 * 1024;
  static constexpr size_t kLargestPooled = 1024;

 private:
  // A pooled record is [StrRecord][StrBlock* owner][text and terminator], rounded up to kAlign.
  static constexpr size_t kAlign = alignof(StrRecord) > alignof(StrBlock*) ? alignof(StrRecord) : alignof(StrBlock*);
  static constexpr size_t kRecordHeader = sizeof(StrRecord) + sizeof(StrBlock*);
  static constexpr size_t RecordSize(size_t length) { return (kRecordHeader + length + 1 + kAlign - 1) & ~(kAlign - 1); }

  StrRecord* Place(char* at, const char* text, size_t length) {
    auto* record = new (at) StrRecord;
    std::memcpy(at + sizeof(StrRecord), &mBlock, sizeof mBlock);
    record->mBuffer = at + kRecordHeader;
    std::memcpy(record->mBuffer, text, length);
    record->mBuffer[length] = '\0';
    record->mRefCount = 1;
    record->mCapacity = static_cast<int32_t>(length + 1);
    return record;
  }
  Str MakeInNewBlock(const char* text, size_t length);
  void LeaveBlock();

  StrBlock* mBlock = nullptr;  // the block records are made from
  char* mNext = nullptr;       // its first free byte
  char* mEnd = nullptr;        // and the end of its data
  int mMade = 0;               // records made from it so far
};

// Whether a record was made by a pool, the block it was made from, and the release of one whose
// last holder is gone.
inline bool IsPooledRecord(const StrRecord* record) { return record->mBuffer != reinterpret_cast<const char*>(record + 1); }
inline StrBlock* BlockOfPooledRecord(const StrRecord* record) {
  StrBlock* block;
  std::memcpy(&block, reinterpret_cast<const char*>(record) + sizeof(StrRecord), sizeof block);
  return block;
}
void ReleasePooledRecord(StrRecord* record);
void ReleasePooledRecords(StrBlock* block, int32_t count);

// Empties many Strs at once, as a tree being taken apart does: the pooled records whose last
// holder they are go back to their blocks in one step per run of records from the same block,
// instead of one step each.
class StrReleaser {
 public:
  StrReleaser() = default;
  ~StrReleaser() { Flush(); }
  StrReleaser(const StrReleaser&) = delete;
  StrReleaser& operator=(const StrReleaser&) = delete;

  void Release(Str* text) {
    StrRecord* record = text->mRecord;
    if (record == nullptr) return;
    if (record->mRefCount != 1 || !IsPooledRecord(record)) {
      text->Release();
      return;
    }
    text->mRecord = nullptr;
    record->mRefCount = 0;
    StrBlock* block = BlockOfPooledRecord(record);
    if (block != mBlock) {
      Flush();
      mBlock = block;
    }
    ++mCount;
  }

  void Flush() {
    if (mCount > 0) ReleasePooledRecords(mBlock, mCount);
    mBlock = nullptr;
    mCount = 0;
  }

 private:
  StrBlock* mBlock = nullptr;
  int32_t mCount = 0;
};

}  // namespace tw
