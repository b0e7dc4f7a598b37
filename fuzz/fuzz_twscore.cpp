// twscore's reading of a score file and its reports. The first byte chooses the input's form, as
// in fuzz_score_file: raw file bytes, or a plaintext the harness encrypts and checksums as the
// game's save would, so that the reading behind the checksum and the printing are reached.
#include <sstream>
#include <vector>

#include "core/data_cipher.h"
#include "hiscore/hiscore_manager.h"
#include "hiscore/score_file_reader.h"
#include "score_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const tw::DataCipher cipher(tw::Str("c2VjcmV0a2V5"));
  std::vector<uint8_t> file;
  if (data[0] & 1) {
    std::vector<char> plaintext(data + 1, data + size);
    plaintext.push_back('\0');
    int n = static_cast<int>(plaintext.size());
    int body = cipher.Encrypt(plaintext.data(), n, nullptr, 0, false);
    file.resize(static_cast<size_t>(body) + 8);
    cipher.Encrypt(plaintext.data(), n, file.data(), body, false);
    uint32_t sum = tw::HiscoreManager::Checksum(file.data(), static_cast<size_t>(body));
    uint8_t le[4] = {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum >> 16),
                     static_cast<uint8_t>(sum >> 24)};
    cipher.Encrypt(le, 4, file.data() + body, 8, false);
  } else {
    file.assign(data + 1, data + size);
  }
  tw::ScoreFileContents contents;
  if (tw::ReadScoreFileBytes(file, cipher, &contents) == tw::ScoreFileVerdict::kGood) {
    std::ostringstream out;
    twscore::PrintContents(contents, &out);
    twscore::PrintCsv(contents, &out);
    (void)twscore::Totals(contents);
  }
  return 0;
}
