// The score file loader. The first byte chooses the input's form: raw file bytes (which must get
// past the checksum), or a plaintext the harness encrypts and checksums as a save would, so that
// the XML reading behind the checksum is reached.
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hiscore/hiscore_manager.h"

namespace {

const char kKey[] = "c2VjcmV0a2V5";

tw::HiscoreManager* Manager() {
  static tw::HiscoreManager* manager = [] {
    char folder[] = "/tmp/twfuzz.XXXXXX";
    setenv("XDG_DATA_HOME", mkdtemp(folder), 1);
    setenv("XDG_STATE_HOME", folder, 1);
    return tw::HiscoreManager::Create(tw::Str("Fuzz"), tw::Str(kKey), tw::Str("1"));
  }();
  return manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  tw::HiscoreManager* m = Manager();
  std::vector<uint8_t> file;
  if (data[0] & 1) {
    std::string plaintext(reinterpret_cast<const char*>(data + 1), size - 1);
    int n = static_cast<int>(plaintext.size()) + 1;
    int body = m->mCipher->Encrypt(plaintext.c_str(), n, nullptr, 0, false);
    file.resize(static_cast<size_t>(body) + 8);
    m->mCipher->Encrypt(plaintext.c_str(), n, file.data(), body, false);
    uint32_t sum = tw::HiscoreManager::Checksum(file.data(), static_cast<size_t>(body));
    uint8_t le[4] = {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum >> 16),
                     static_cast<uint8_t>(sum >> 24)};
    m->mCipher->Encrypt(le, 4, file.data() + body, 8, false);
  } else {
    file.assign(data + 1, data + size);
  }
  std::FILE* f = std::fopen(m->ScoreFilePath().CStr(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  m->mLocalTables.clear();
  m->mRememberedUsers.clear();
  m->LoadScoreFile();
  // Whatever was read can be queried and saved again.
  m->FindGlobalBest();
  if (!m->mLocalTables.empty()) (void)m->ScoreFilePlaintext();
  return 0;
}
