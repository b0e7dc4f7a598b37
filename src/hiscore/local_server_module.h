// The optional local high-score server module of the game's maker ("twservlet_stub" with the
// platform's module suffix): when it loads, it answers the high-score requests instead of the
// web service. Its functions are C functions with the platform's default calling convention,
// looked up by name each time they are needed.
#pragma once

#include <cstdint>

namespace tw {

class LocalServerModule {
 public:
  // Loads the module by its bare name and calls HiscoreServer_CreateLocalServer. Null when the
  // module does not load, or lacks that function (it is then not used at all).
  static LocalServerModule* Load();
  // Calls HiscoreServer_FreeLocalServer when the server value is not 0, then unloads.
  ~LocalServerModule();
  LocalServerModule(const LocalServerModule&) = delete;
  LocalServerModule& operator=(const LocalServerModule&) = delete;

  // Each start function answers only the last request. A missing function is skipped.
  void RequestCategoryInformation(const char* game);
  void RequestScores(const char* game, const char* gameMode, const char* table, const char* account);
  void SubmitScore(const char* game, const char* gameMode, const char* name, const char* password, const char* guid,
                   const char* version, const char* gameData, int32_t score, const char* key);
  // 0 running, 1 complete, anything else failed (also when the function is missing).
  int32_t GetStatus();
  // The reply text, or null; valid until the next call into the module.
  const char* GetContents();

  intptr_t server() const { return mServer; }

 private:
  LocalServerModule(void* module, intptr_t server) : mModule(module), mServer(server) {}
  void* Function(const char* name) const;

  void* mModule;     // the loaded module
  intptr_t mServer;  // the value of HiscoreServer_CreateLocalServer
};

}  // namespace tw
