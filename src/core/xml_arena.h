// XmlArena: the memory of the nodes and attribute lists one parse makes, carved from large blocks
// instead of one allocation each. While an arena is current on a thread (a parse makes one current
// for as long as it reads), nodes and attribute lists made on that thread come from its blocks; at
// any other time they come from the heap. Every allocation remembers where it came from, so both
// kinds are freed alike, whenever their tree is destroyed. A block goes back to the heap when the
// arena has moved past it and all that was carved from it is freed, so a tree keeps the blocks of
// the parse that built it, and nothing more.
//
// The counts of a block are plain: all that one parse makes belongs to one tree, and a tree is
// used by one thread at a time.
#pragma once

#include <cstddef>
#include <new>

namespace tw {

struct XmlArenaBlock;

class XmlArena {
 public:
  // Becomes the current arena of this thread, until destroyed (the one before is current again).
  XmlArena();
  ~XmlArena();
  XmlArena(const XmlArena&) = delete;
  XmlArena& operator=(const XmlArena&) = delete;

  // From the current arena's blocks, or the heap when there is none; null when memory runs out.
  static void* Allocate(size_t size);
  static void Free(void* memory);

  static constexpr size_t kBlockSize = 32 * 1024;
  static constexpr size_t kLargest = 1024;  // anything larger comes from the heap

 private:
  void* Carve(size_t size);
  void Retire();

  XmlArena* mPrevious;
  XmlArenaBlock* mBlock = nullptr;
  char* mNext = nullptr;
  char* mEnd = nullptr;
};

// The allocator of a node's attribute list.
template <class T>
struct XmlAllocator {
  using value_type = T;
  XmlAllocator() = default;
  template <class U>
  XmlAllocator(const XmlAllocator<U>&) {}  // NOLINT(google-explicit-constructor): allocators convert
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* memory = XmlArena::Allocate(n * sizeof(T));
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, size_t) { XmlArena::Free(memory); }
  template <class U>
  bool operator==(const XmlAllocator<U>&) const { return true; }
  template <class U>
  bool operator!=(const XmlAllocator<U>&) const { return false; }
};

}  // namespace tw
