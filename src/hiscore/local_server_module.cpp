// The local high-score server module.
#include "hiscore/local_server_module.h"

#include <string>

#include "platform/platform.h"

namespace tw {
namespace {

using CreateFn = intptr_t (*)();
using FreeFn = void (*)(intptr_t);
using CategoriesFn = void (*)(intptr_t, const char*);
using ScoresFn = void (*)(intptr_t, const char*, const char*, const char*, const char*);
using SubmitFn = void (*)(intptr_t, const char*, const char*, const char*, const char*, const char*, const char*,
                          const char*, int32_t, const char*);
using StatusFn = int32_t (*)(intptr_t);
using ContentsFn = const char* (*)(intptr_t);

}  // namespace

// Builds the wrapper only when both the module and its create function are found, so every later
// call has a loaded module to look functions up in.
LocalServerModule* LocalServerModule::Load() {
  std::string name = std::string("twservlet_stub") + platform::ModuleSuffix();
  void* module = platform::LoadModule(name.c_str());
  if (module == nullptr) return nullptr;
  auto create = reinterpret_cast<CreateFn>(platform::ModuleFunction(module, "HiscoreServer_CreateLocalServer"));
  // Without the create function the module is unloaded again, so nothing of it stays mapped.
  if (create == nullptr) {
    platform::UnloadModule(module);
    return nullptr;
  }
  // The create function runs exactly once, here; whatever value it returns, 0 included, becomes
  // mServer.
  return new LocalServerModule(module, create());
}

LocalServerModule::~LocalServerModule() {
  if (mServer != 0) {
    // The free function is looked up in the still-loaded module, so it must run before the unload
    // below; a zero server value is never passed to it.
    if (auto free = reinterpret_cast<FreeFn>(Function("HiscoreServer_FreeLocalServer"))) free(mServer);
    mServer = 0;
  }
  platform::UnloadModule(mModule);
}

// Every call resolves its function by name, so a function missing from the module skips only that
// call.
void* LocalServerModule::Function(const char* name) const { return platform::ModuleFunction(mModule, name); }

void LocalServerModule::RequestCategoryInformation(const char* game) {
  if (auto f = reinterpret_cast<CategoriesFn>(Function("HiscoreServer_RequestCategoryInformation"))) f(mServer, game);
}

void LocalServerModule::RequestScores(const char* game, const char* gameMode, const char* table, const char* account) {
  if (auto f = reinterpret_cast<ScoresFn>(Function("HiscoreServer_RequestScores")))
    f(mServer, game, gameMode, table, account);
}

void LocalServerModule::SubmitScore(const char* game, const char* gameMode, const char* name, const char* password,
                                    const char* guid, const char* version, const char* gameData, int32_t score,
                                    const char* key) {
  if (auto f = reinterpret_cast<SubmitFn>(Function("HiscoreServer_SubmitScore")))
    f(mServer, game, gameMode, name, password, guid, version, gameData, score, key);
}

int32_t LocalServerModule::GetStatus() {
  auto f = reinterpret_cast<StatusFn>(Function("HiscoreServer_GetStatus"));
  // With no status function the result is 2, which callers read as a failed transfer rather than a
  // running one.
  return f != nullptr ? f(mServer) : 2;
}

const char* LocalServerModule::GetContents() {
  auto f = reinterpret_cast<ContentsFn>(Function("HiscoreServer_GetContents"));
  // Null when the module lacks the contents function, the same as a module that has no reply yet.
  return f != nullptr ? f(mServer) : nullptr;
}

}  // namespace tw
