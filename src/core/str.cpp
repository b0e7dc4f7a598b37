// Str: shared, reference-counted byte text with copy on write.
#include "core/str.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/assert.h"
#include "core/str_pool.h"

namespace tw {
namespace {

constexpr int kMinCapacity = 16;
constexpr int kFormatBufferSize = 4096;

std::atomic<int> gFailCountdown{0};

bool NextAllocationFails() {
  if (gFailCountdown.load(std::memory_order_relaxed) <= 0) return false;
  return gFailCountdown.fetch_sub(1, std::memory_order_relaxed) == 1;
}

// A record with a buffer of `capacity` bytes holding "", or null when memory runs out. The record
// and its buffer share one allocation: a buffer never grows in place (a larger one always comes
// with a new record), so they are always freed together.
StrRecord* NewRecord(int capacity) {
  if (NextAllocationFails()) return nullptr;
  void* block = std::malloc(sizeof(StrRecord) + static_cast<size_t>(capacity));
  if (block == nullptr) return nullptr;
  StrRecord* record = new (block) StrRecord;
  record->mBuffer = reinterpret_cast<char*>(record + 1);
  record->mBuffer[0] = '\0';
  record->mRefCount = 1;
  record->mCapacity = capacity;
  return record;
}

void FreeRecord(StrRecord* record) {
  if (IsPooledRecord(record)) {
    ReleasePooledRecord(record);
  } else {
    std::free(record);
  }
}

// An exact-size duplicate of `text` (length + 1 bytes); a null text gives a 16-byte "".
StrRecord* DuplicateText(const char* text) {
  if (text == nullptr) return NewRecord(kMinCapacity);
  size_t length = std::strlen(text);
  StrRecord* record = NewRecord(static_cast<int>(length + 1));
  if (record != nullptr) std::memcpy(record->mBuffer, text, length + 1);
  return record;
}

int TextLength(const StrRecord* record) {
  return record ? static_cast<int>(std::strlen(record->mBuffer)) : 0;
}

}  // namespace

bool Str::AllocationFails() { return NextAllocationFails(); }

void Str::FailAllocationForTesting(int n) { gFailCountdown.store(n, std::memory_order_relaxed); }

Str::Str(const char* text) : mRecord(DuplicateText(text)) {}

void Str::FreeLast() {
  TW_ASSERT(mRecord->mRefCount == 0);
  FreeRecord(mRecord);
  mRecord = nullptr;
}

Str& Str::operator=(const Str& other) {
  if (this == &other || mRecord == other.mRecord) return *this;
  if (other.mRecord != nullptr) ++other.mRecord->mRefCount;
  StrRecord* shared = other.mRecord;
  Release();
  mRecord = shared;
  return *this;
}

Str& Str::operator=(const char* text) {
  StrRecord* fresh = DuplicateText(text);
  Release();
  mRecord = fresh;
  return *this;
}

int Str::Length() const { return TextLength(mRecord); }

char Str::CharAt(int index) const {
  if (mRecord == nullptr || index < 0) return 0;
  // Only the bytes up to the index are scanned: CharAt(0) is as cheap as it looks.
  const char* buffer = mRecord->mBuffer;
  for (int i = 0; i < index; ++i) {
    if (buffer[i] == '\0') return 0;
  }
  return buffer[index];
}

int Str::Compare(const Str& other) const {
  if (mRecord == other.mRecord) return 0;
  if (other.mRecord == nullptr) return mRecord->mBuffer[0] == '\0' ? 0 : 1;
  if (mRecord == nullptr) return other.mRecord->mBuffer[0] == '\0' ? 0 : -1;
  const unsigned char* a = reinterpret_cast<const unsigned char*>(mRecord->mBuffer);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(other.mRecord->mBuffer);
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  if (*a == *b) return 0;
  return *a < *b ? -1 : 1;
}

Str Str::operator+(const Str& other) const {
  int ownLength = Length();
  int otherLength = other.Length();
  int needed = ownLength + otherLength + 1;
  StrRecord* record = NewRecord(needed < kMinCapacity ? kMinCapacity : needed);
  if (record == nullptr) return Str();
  if (ownLength > 0) std::memcpy(record->mBuffer, mRecord->mBuffer, static_cast<size_t>(ownLength));
  std::memcpy(record->mBuffer + ownLength, other.CStr(), static_cast<size_t>(otherLength) + 1);
  return Str(Adopt{}, record);
}

Str Str::operator+(char byte) const {
  int ownLength = Length();
  int needed = ownLength + 2;
  StrRecord* record = NewRecord(needed < kMinCapacity ? kMinCapacity : needed);
  if (record == nullptr) return Str();
  if (ownLength > 0) std::memcpy(record->mBuffer, mRecord->mBuffer, static_cast<size_t>(ownLength));
  record->mBuffer[ownLength] = byte;
  record->mBuffer[ownLength + 1] = '\0';
  return Str(Adopt{}, record);
}

bool Str::MakePrivate() {
  if (mRecord == nullptr || mRecord->mRefCount <= 1) return true;
  StrRecord* copy = DuplicateText(mRecord->mBuffer);
  if (copy == nullptr) return false;  // out of memory: the text stays shared, and unchanged
  Release();
  mRecord = copy;
  return true;
}

Str& Str::operator+=(const Str& other) {
  int otherLength = other.Length();
  if (!MakePrivate()) return *this;
  int ownLength = Length();
  int64_t needed = int64_t{ownLength} + otherLength + 1;
  if (needed > INT32_MAX) return *this;  // no buffer can be that large: as if out of memory
  Reserve(static_cast<int>(needed));
  // Without the larger buffer (out of memory) the text stays as it was.
  if (mRecord == nullptr || mRecord->mCapacity < needed) return *this;
  // `other` may be this very Str; its text is then the first ownLength bytes of the new buffer,
  // which the copy below reads before it writes past them.
  if (other.mRecord != nullptr) {
    std::memmove(mRecord->mBuffer + ownLength, other.mRecord->mBuffer, static_cast<size_t>(otherLength));
    mRecord->mBuffer[ownLength + otherLength] = '\0';
  }
  return *this;
}

void Str::Reserve(int size) {
  if (mRecord != nullptr && size <= mRecord->mCapacity) return;
  StrRecord* record = NewRecord(size < kMinCapacity ? kMinCapacity : size);
  if (record == nullptr) return;  // out of memory: the text stays as it was
  if (mRecord != nullptr) std::memcpy(record->mBuffer, mRecord->mBuffer, std::strlen(mRecord->mBuffer) + 1);
  Release();
  mRecord = record;
}

void Str::Erase(int position, int count) {
  if (mRecord == nullptr) return;
  if (!MakePrivate()) return;
  int length = Length();
  if (position < 0 || position >= length) return;
  if (count == -1) count = length - position;
  if (count < 0 || position + count > length) return;  // outside the caller's contract: ignore
  char* buffer = mRecord->mBuffer;
  if (position + count == length) {
    buffer[position] = '\0';
  } else {
    std::memmove(buffer + position, buffer + position + count, static_cast<size_t>(length - position - count) + 1);
  }
}

void Str::Format(const char* format, ...) {
  char work[kFormatBufferSize];
  work[0] = '\0';
  va_list args;
  va_start(args, format);
  std::vsnprintf(work, sizeof work, format, args);  // cuts at 4095 bytes and always terminates
  va_end(args);
  *this = work;
}

}  // namespace tw
