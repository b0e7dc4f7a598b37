// The byte sources the XML parser reads: a text in memory, or an open file.
#pragma once

#include <cstdio>

namespace tw {

class XmlSource {
 public:
  virtual ~XmlSource() = default;
  // The next byte as 0 to 255, or -1 at the end.
  virtual int GetByte() = 0;
  // Reads one character into `group` (one to four bytes) and its size into *size; returns its
  // first byte, or -1 at the end (then *size is 0).
  virtual int GetChar(char group[4], int* size);
  // Pushes one byte back so that it is read again; -1 when that cannot be done.
  virtual int UngetByte(int byte) = 0;
  // Pushes a whole character back, last byte first.
  void UngetChar(const char* group, int size);
};

// Every byte is a character of its own.
class XmlTextSource final : public XmlSource {
 public:
  explicit XmlTextSource(const char* text);
  int GetByte() override {
    if (mPosition >= mLength) return -1;
    return static_cast<unsigned char>(mText[mPosition++]);
  }
  int GetChar(char group[4], int* size) override {
    int byte = GetByte();
    *size = byte < 0 ? 0 : 1;
    if (byte >= 0) group[0] = static_cast<char>(byte);
    return byte;
  }
  // Direct access for the parser's fast scans: the unread bytes and their count.
  const char* Cursor() const { return mText + mPosition; }
  int Remaining() const { return mLength - mPosition; }
  void Advance(int n) { mPosition += n; }
  // The text is read again, so the byte itself need not be kept.
  int UngetByte(int) override {
    if (mPosition == 0) return -1;
    --mPosition;
    return 0;
  }

 private:
  const char* mText;  // not owned
  int mPosition = 0;
  int mLength;
};

// Groups UTF-8 sequences: a first byte of 0xF0 or above brings three more bytes, 0xE0 to 0xEF
// two, 0xC0 to 0xDF one, without checking them. Holds up to four bytes of push-back. Zero bytes
// in the file are dropped as they are read.
class XmlFileSource final : public XmlSource {
 public:
  explicit XmlFileSource(std::FILE* file) : mFile(file) {}
  int GetByte() override;
  int GetChar(char group[4], int* size) override;
  int UngetByte(int byte) override;

 private:
  std::FILE* mFile;  // not owned; may be null
  unsigned char mPushed[4];
  int mPushedCount = 0;
};

}  // namespace tw
