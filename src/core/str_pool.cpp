// StrPool: records carved from shared blocks.
//
// A pooled record's buffer does not directly follow the record (the owning block's address lies
// between them), which is how a release tells it from a record of its own, whose buffer always
// does, without a field of its own.
#include "core/str_pool.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

namespace tw {

struct StrBlock {
  // While a pool makes records from the block, it holds kPoolReserve counts, more than it can
  // ever make records; each release of a record takes one. When the pool moves on it gives back
  // what it did not hand out, so the count is then exactly the records still held. This spares an
  // atomic increment per record. Atomic because Strs from one parse may end on other threads.
  std::atomic<int32_t> holds;
  char* Data() { return reinterpret_cast<char*>(this) + kHeaderSize; }
  static constexpr size_t kHeaderSize = 2 * alignof(std::max_align_t);
};
static_assert(sizeof(StrBlock) <= StrBlock::kHeaderSize, "the block header fits before its data");

namespace {

constexpr int32_t kPoolReserve = 1 << 30;

void DropHolds(StrBlock* block, int32_t count) {
  if (block->holds.fetch_sub(count, std::memory_order_acq_rel) == count) {
    block->~StrBlock();
    std::free(block);
  }
}

}  // namespace

StrPool::~StrPool() { LeaveBlock(); }

// The pool is done with its block: it keeps one count for each record it made.
void StrPool::LeaveBlock() {
  if (mBlock == nullptr) return;
  DropHolds(mBlock, kPoolReserve - mMade);
  mBlock = nullptr;
  mNext = mEnd = nullptr;
  mMade = 0;
}

Str StrPool::MakeInNewBlock(const char* text, size_t length) {
  if (length > kLargestPooled) {
    std::string copy(text, length);
    return Str(copy.c_str());
  }
  // The one allocation a pooled record may need: the hook for tests of running out of memory
  // applies here.
  if (Str::AllocationFails()) return Str();
  void* memory = std::malloc(kBlockSize);
  if (memory == nullptr) return Str();
  LeaveBlock();
  mBlock = new (memory) StrBlock{};
  mBlock->holds.store(kPoolReserve, std::memory_order_relaxed);
  mNext = mBlock->Data();
  mEnd = reinterpret_cast<char*>(memory) + kBlockSize;
  return Make(text, length);
}

void ReleasePooledRecords(StrBlock* block, int32_t count) { DropHolds(block, count); }

void ReleasePooledRecord(StrRecord* record) { DropHolds(BlockOfPooledRecord(record), 1); }

}  // namespace tw
