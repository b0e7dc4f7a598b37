// Str: the text type of the whole system. A handle to a shared, reference-counted, zero-terminated
// byte string with copy on write. Not thread-safe: a Str and every Str sharing its record stay on
// one thread.
#pragma once

#include <cstdint>

namespace tw {

// One distinct text, shared by every Str that holds it.
struct StrRecord {
  char* mBuffer;      // zero-terminated text, allocated together with the record
  int32_t mRefCount;  // number of Str values holding this record
  int32_t mCapacity;  // bytes allocated for mBuffer, terminator included
};

class Str {
 public:
  Str() : mRecord(nullptr) {}
  Str(const char* text);  // NOLINT(google-explicit-constructor): texts convert freely, as literals do
  Str(const Str& other) : mRecord(other.mRecord) {
    if (mRecord != nullptr) ++mRecord->mRefCount;
  }
  Str(Str&& other) noexcept : mRecord(other.mRecord) { other.mRecord = nullptr; }
  ~Str() {
    if (mRecord != nullptr && --mRecord->mRefCount == 0) FreeLast();
  }

  Str& operator=(const Str& other);
  Str& operator=(Str&& other) noexcept {
    if (this != &other) {
      Release();
      mRecord = other.mRecord;
      other.mRecord = nullptr;
    }
    return *this;
  }
  // Builds the fresh record before releasing the old one, so `text` may point into this Str.
  Str& operator=(const char* text);

  int Length() const;
  // Never null; valid until this Str is changed, assigned or destroyed.
  const char* CStr() const { return mRecord ? mRecord->mBuffer : ""; }
  // 0 for any index outside the text.
  char CharAt(int index) const;

  // -1, 0 or 1; bytes compare as unsigned values, case-sensitive, no locale.
  int Compare(const Str& other) const;
  bool operator==(const Str& other) const { return Compare(other) == 0; }
  bool operator<(const Str& other) const { return Compare(other) == -1; }

  Str operator+(const Str& other) const;
  Str operator+(char byte) const;  // a zero byte leaves the text unchanged
  Str& operator+=(const Str& other);

  // Makes sure the buffer holds at least `size` bytes; never copies a shared record.
  void Reserve(int size);
  // Removes `count` bytes from `position`; count -1 means to the end.
  // REQUIRES: position >= 0, count >= 0 or -1, position + count <= Length().
  void Erase(int position, int count);
  // Replaces the text by printf-style output, cut to 4095 bytes.
  void Format(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;

  // Makes the n-th next record allocation (n from 1) fail, once, on any thread; 0 disarms. For
  // tests of the paths that run out of memory.
  static void FailAllocationForTesting(int n);

  // Inspection for diagnostics and tests: the record's holder count and capacity (0 without one).
  int RefCount() const { return mRecord ? mRecord->mRefCount : 0; }
  int Capacity() const { return mRecord ? mRecord->mCapacity : 0; }
  bool HasRecord() const { return mRecord != nullptr; }

 private:
  friend class StrPool;
  friend class StrReleaser;
  struct Adopt {};
  Str(Adopt, StrRecord* record) : mRecord(record) {}
  void Release() {
    if (mRecord != nullptr && --mRecord->mRefCount == 0) FreeLast();
    mRecord = nullptr;
  }
  // Frees the record whose last holder this was (its count has just reached 0).
  void FreeLast();
  // Gives this Str a record of its own when it shares one. False when memory runs out; the text
  // is then still shared and must not be changed.
  bool MakePrivate();
  // Whether the record allocation about to be made is the one FailAllocationForTesting arms.
  static bool AllocationFails();

  StrRecord* mRecord;
};

}  // namespace tw
