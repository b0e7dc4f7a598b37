// XmlArena: the memory of the nodes and attribute lists one parse makes, carved from large blocks
// instead of one allocation each. A parse makes an arena current on its thread for as long as it
// reads. Only what is made for the tree being parsed comes from its blocks: a node added to a
// node of that tree, and the attribute list of such a node (XmlNode marks each node with the
// parse that made it, and asks ForNode). Everything else, at any time, comes from the heap: a
// parse's callbacks may also build another tree, which lives on its own. Every allocation
// remembers where it came from, so both kinds are freed alike, whenever their tree is destroyed.
// A block goes back to the heap when the arena has moved past it and all that was carved from it
// is freed, so a tree keeps the blocks of the parse that built it, and nothing more.
//
// The counts of a block are plain: all that is carved from one block belongs to one tree, and a
// tree is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace tw {

struct XmlArenaBlock;

class XmlArena {
 public:
  // Becomes the current arena of this thread for the parse of the tree under `root`, until
  // destroyed (the one before is current again).
  explicit XmlArena(const void* root);
  ~XmlArena();
  XmlArena(const XmlArena&) = delete;
  XmlArena& operator=(const XmlArena&) = delete;

  // The mark of this parse, unique in the process (never 0): XmlNode keeps it in each node made
  // for the parsed tree.
  uint64_t Mark() const { return mMark; }

  // This thread's current arena when `node` belongs to the tree it parses (it is the root, or
  // its mark is the parse's), else null.
  static XmlArena* ForNode(const void* node, uint64_t nodeMark);

  // While one exists, Allocate on this thread carves from `arena` (the heap when null).
  class Target {
   public:
    explicit Target(XmlArena* arena);
    ~Target();
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

   private:
    XmlArena* mPrevious;
  };

  // From the blocks of this thread's target arena, or the heap when there is none; null when
  // memory runs out.
  static void* Allocate(size_t size);
  static void Free(void* memory);
  // Whether memory from Allocate was carved from an arena's block.
  static bool Carved(const void* memory);
  // Makes this thread's parse state now. On Windows a thread-local is made on the thread's first
  // use of it, by an allocation whose failure aborts the process: a thread that may parse when
  // memory runs out makes it up front.
  static void PrepareThisThread();

  static constexpr size_t kBlockSize = 32 * 1024;
  static constexpr size_t kLargest = 1024;  // anything larger comes from the heap

 private:
  void* Carve(size_t size);
  void Retire();

  XmlArena* mPrevious;
  const void* mRoot;
  uint64_t mMark;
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
