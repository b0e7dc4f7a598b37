// The floor of cold_start_ours, in a process of its own: what the same operation costs a program
// built on OpenSSL's Blowfish and pugixml, done as plainly as those libraries allow.
//
//   cold_start_floor start FILE   starts, then exits: the process alone
//   cold_start_floor load FILE    reads the score file, decrypts its body in place with OpenSSL and
//                                 parses the plaintext in place with pugixml
//   cold_start_floor save FILE    the same, then one row added to the first table, the document
//                                 serialised, padded, encrypted in place and written beside FILE
//                                 the way a safe save writes (a new file, flushed to the disk, then
//                                 renamed over FILE.floor)
//
// load and save print the microseconds the operation took, timed from inside the process. Exits 2
// when the file did not parse into its ten tables.
#include <openssl/blowfish.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kKey[] = "c2VjcmV0a2V5";
constexpr size_t kTrailer = 8;

BF_KEY Key() {
  // The key text has no '=': its decoded bytes are the whole key, as the game takes it.
  uint8_t key[sizeof kKey];
  int n = EVP_DecodeBlock(key, reinterpret_cast<const uint8_t*>(kKey), sizeof kKey - 1);
  BF_KEY k;
  BF_set_key(&k, n, key);
  return k;
}

bool ReadFile(const char* path, std::vector<uint8_t>* bytes) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  bytes->resize(size > 0 ? static_cast<size_t>(size) : 0);
  bool read = std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
  std::fclose(f);
  return read && bytes->size() > kTrailer;
}

bool Load(const char* path, const BF_KEY& key, std::vector<uint8_t>* bytes, pugi::xml_document* document) {
  if (!ReadFile(path, bytes)) return false;
  size_t body = bytes->size() - kTrailer;
  uint8_t* b = bytes->data();
  for (size_t i = 0; i < body; i += 8) BF_ecb_encrypt(b + i, b + i, &key, BF_DECRYPT);
  size_t text = body - b[body - 1] - 1;  // without the pad and the text's zero byte
  if (!document->load_buffer_inplace(b, text)) return false;
  size_t tables = 0;
  for (pugi::xml_node score = document->child("score"); score; score = score.next_sibling("score")) ++tables;
  return tables == 10;
}

struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

bool Save(const char* path, const BF_KEY& key, const pugi::xml_document& document) {
  StringWriter out;
  document.save(out, "  ", pugi::format_default | pugi::format_no_declaration);
  std::string& text = out.text;
  text.insert(0, "<?xml version=\"1.0\"?>\n");
  text.push_back('\0');
  size_t pad = 8 - text.size() % 8;
  text.append(pad, static_cast<char>(pad));
  auto* b = reinterpret_cast<uint8_t*>(text.data());
  for (size_t i = 0; i < text.size(); i += 8) BF_ecb_encrypt(b + i, b + i, &key, BF_ENCRYPT);
  uint8_t sum[8] = {};
  for (size_t i = 0; i < text.size(); ++i) sum[i % 4] ^= b[i];
  sum[4] = sum[5] = sum[6] = sum[7] = 4;
  BF_ecb_encrypt(sum, sum, &key, BF_ENCRYPT);
  std::string final = std::string(path) + ".floor", fresh = final + ".new";
  std::FILE* f = std::fopen(fresh.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(b, 1, text.size(), f) == text.size() && std::fwrite(sum, 1, 8, f) == 8;
  ok = ok && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
  ok = std::fclose(f) == 0 && ok;
  return ok && std::rename(fresh.c_str(), final.c_str()) == 0;
}

// One row in front of the first table, its last row dropped, as the game ranks a new score.
bool AddRowAndSave(const char* path, const BF_KEY& key, pugi::xml_document* document) {
  pugi::xml_node table = document->child("score");
  pugi::xml_node row = table.insert_child_before("row", table.first_child());
  for (const char* name : {"rank", "score", "submit", "guid", "name", "gameData", "version"}) {
    row.append_attribute(name) = "1";
  }
  table.remove_child(table.last_child());
  return Save(path, key, *document);
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 2 ? argv[1] : "";
  if (std::strcmp(mode, "start") == 0) return 0;
  bool save = std::strcmp(mode, "save") == 0;
  if (!save && std::strcmp(mode, "load") != 0) {
    std::fprintf(stderr, "usage: cold_start_floor start|load|save FILE\n");
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  BF_KEY key = Key();
  std::vector<uint8_t> bytes;
  pugi::xml_document document;
  if (!Load(argv[2], key, &bytes, &document)) return 2;
  if (save && !AddRowAndSave(argv[2], key, &document)) return 3;
  auto took = std::chrono::steady_clock::now() - start;
  std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  return 0;
}
