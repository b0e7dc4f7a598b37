// A local high-score server module for the tests. It prints each call as "servlet: ..." on
// standard output, so a script's transcript shows them in order, and answers as the script
// arranged with files in the current folder: "servlet_status.txt" holds the status (0 when the
// file is missing), "servlet_reply.xml" the reply text.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/callconv.h"

namespace {

std::string gReply;

const char* Show(const char* text) { return text ? text : "(null)"; }

std::string ReadFile(const char* name) {
  std::string text;
  if (std::FILE* f = std::fopen(name, "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

void Say(const std::string& line) {
  std::fputs(("servlet: " + line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

TW_EXPORT intptr_t HiscoreServer_CreateLocalServer() {
  Say("CreateLocalServer");
  return 7;
}

TW_EXPORT void HiscoreServer_FreeLocalServer(intptr_t server) { Say("FreeLocalServer " + std::to_string(server)); }

TW_EXPORT void HiscoreServer_RequestCategoryInformation(intptr_t server, const char* game) {
  Say("RequestCategoryInformation " + std::to_string(server) + " [" + Show(game) + "]");
}

TW_EXPORT void HiscoreServer_RequestScores(intptr_t server, const char* game, const char* mode, const char* table,
                                           const char* account) {
  Say("RequestScores " + std::to_string(server) + " [" + Show(game) + "] [" + Show(mode) + "] [" + Show(table) +
      "] [" + Show(account) + "]");
}

TW_EXPORT void HiscoreServer_SubmitScore(intptr_t server, const char* game, const char* mode, const char* name,
                                         const char* password, const char* guid, const char* version,
                                         const char* data, int32_t score, const char* key) {
  Say("SubmitScore " + std::to_string(server) + " [" + Show(game) + "] [" + Show(mode) + "] [" + Show(name) + "] [" +
      Show(password) + "] guid of " + std::to_string(std::string(Show(guid)).size()) + " [" + Show(version) + "] [" +
      Show(data) + "] " + std::to_string(score) + " [" + Show(key) + "]");
}

TW_EXPORT int32_t HiscoreServer_GetStatus(intptr_t) {
  std::string status = ReadFile("servlet_status.txt");
  return status.empty() ? 0 : std::stoi(status);
}

TW_EXPORT const char* HiscoreServer_GetContents(intptr_t) {
  gReply = ReadFile("servlet_reply.xml");
  return gReply.c_str();
}
