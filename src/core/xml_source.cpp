// XML byte sources.
#include "core/xml_source.h"

#include <climits>
#include <cstring>

namespace tw {

// One byte is one character here; at the end *size is 0, so a caller that pushes the group back
// pushes nothing.
int XmlSource::GetChar(char group[4], int* size) {
  int byte = GetByte();
  *size = byte < 0 ? 0 : 1;
  if (byte >= 0) group[0] = static_cast<char>(byte);
  return byte;
}

void XmlSource::UngetChar(const char* group, int size) {
  for (int i = size - 1; i >= 0; --i) UngetByte(static_cast<unsigned char>(group[i]));
}

// A null text reads as empty, and the count is capped at INT_MAX because positions are int.
XmlTextSource::XmlTextSource(const char* text) : mText(text ? text : "") {
  size_t length = std::strlen(mText);
  mLength = length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

int XmlFileSource::GetByte() {
  // Pushed-back bytes come out first, the last pushed first.
  if (mPushedCount > 0) return mPushed[--mPushedCount];
  if (mFile == nullptr) return -1;
  // A text cannot hold a zero byte: one in the file is left out, as if it were not there.
  int byte;
  do {
    byte = std::getc(mFile);
  } while (byte == 0);
  return byte == EOF ? -1 : byte;
}

int XmlFileSource::GetChar(char group[4], int* size) {
  int first = GetByte();
  if (first < 0) {
    *size = 0;
    return -1;
  }
  // For example, a first byte of 0xE2 brings two more, a group of three; the group is shorter when
  // the file ends early.
  int extra = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC0 ? 1 : 0;
  group[0] = static_cast<char>(first);
  int n = 1;
  for (int i = 0; i < extra; ++i) {
    int next = GetByte();
    if (next < 0) break;
    group[n++] = static_cast<char>(next);
  }
  *size = n;
  return first;
}

int XmlFileSource::UngetByte(int byte) {
  // At most four bytes wait, so a fifth push is refused with -1.
  if (mFile == nullptr || mPushedCount == static_cast<int>(sizeof mPushed)) return -1;
  mPushed[mPushedCount++] = static_cast<unsigned char>(byte);
  return 0;
}

}  // namespace tw
