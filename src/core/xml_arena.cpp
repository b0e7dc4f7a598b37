// XmlArena: blocks, and the header in front of every allocation that says which block (if any)
// it came from.
#include "core/xml_arena.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace tw {

struct XmlArenaBlock {
  size_t live;   // allocations carved from this block and not yet freed
  bool retired;  // the arena has moved past it: it is freed with its last allocation
};

namespace {

// Every allocation is preceded by its block's address (null for the heap), in a header that
// keeps the object as aligned as the heap would.
constexpr size_t kHeader = alignof(std::max_align_t);
static_assert(kHeader >= sizeof(XmlArenaBlock*), "the header holds a block's address");
constexpr size_t kBlockHeader = (sizeof(XmlArenaBlock) + kHeader - 1) / kHeader * kHeader;

thread_local XmlArena* tCurrent = nullptr;  // the arena of the parse running on this thread
thread_local XmlArena* tTarget = nullptr;   // where Allocate carves now, if anywhere
std::atomic<uint64_t> gLastMark{0};

XmlArenaBlock*& BlockOf(void* memory) { return *reinterpret_cast<XmlArenaBlock**>(static_cast<char*>(memory) - kHeader); }

}  // namespace

XmlArena::XmlArena(const void* root) : mPrevious(tCurrent), mRoot(root), mMark(++gLastMark) { tCurrent = this; }

XmlArena::~XmlArena() {
  Retire();
  tCurrent = mPrevious;
}

XmlArena* XmlArena::ForNode(const void* node, uint64_t nodeMark) {
  XmlArena* arena = tCurrent;
  if (arena == nullptr || (node != arena->mRoot && nodeMark != arena->mMark)) return nullptr;
  return arena;
}

XmlArena::Target::Target(XmlArena* arena) : mPrevious(tTarget) { tTarget = arena; }
XmlArena::Target::~Target() { tTarget = mPrevious; }

void XmlArena::PrepareThisThread() {
  // Volatile reads: a read the compiler could drop would make nothing.
  static_cast<void>(*static_cast<XmlArena* volatile*>(&tCurrent));
  static_cast<void>(*static_cast<XmlArena* volatile*>(&tTarget));
}

bool XmlArena::Carved(const void* memory) {
  return memory != nullptr && BlockOf(const_cast<void*>(memory)) != nullptr;
}

void XmlArena::Retire() {
  if (mBlock == nullptr) return;
  mBlock->retired = true;
  if (mBlock->live == 0) std::free(mBlock);
  mBlock = nullptr;
  mNext = mEnd = nullptr;
}

void* XmlArena::Carve(size_t size) {
  size_t needed = (kHeader + size + kHeader - 1) / kHeader * kHeader;
  if (static_cast<size_t>(mEnd - mNext) < needed) {
    void* memory = std::malloc(kBlockSize);
    if (memory == nullptr) return nullptr;
    Retire();
    mBlock = new (memory) XmlArenaBlock{0, false};
    mNext = static_cast<char*>(memory) + kBlockHeader;
    mEnd = static_cast<char*>(memory) + kBlockSize;
  }
  char* object = mNext + kHeader;
  mNext += needed;
  ++mBlock->live;
  BlockOf(object) = mBlock;
  return object;
}

void* XmlArena::Allocate(size_t size) {
  if (tTarget != nullptr && size <= kLargest) return tTarget->Carve(size);
  void* memory = std::malloc(kHeader + size);
  if (memory == nullptr) return nullptr;
  char* object = static_cast<char*>(memory) + kHeader;
  BlockOf(object) = nullptr;
  return object;
}

void XmlArena::Free(void* memory) {
  if (memory == nullptr) return;
  XmlArenaBlock* block = BlockOf(memory);
  if (block == nullptr) {
    std::free(static_cast<char*>(memory) - kHeader);
    return;
  }
  if (--block->live == 0 && block->retired) std::free(block);
}

}  // namespace tw
