// The true module, loaded as the host loads it, when memory runs out: its imported malloc, calloc
// and realloc are replaced, and every allocation from the n-th on fails, on the host's thread or
// on the threads the module starts, for every n until a run needs fewer. What the module's C++
// runtime allocates for itself (a thread's exception state, the lock of its emergency pool)
// comes through the same imports, so its out-of-memory paths are walked too. The process lives
// through every run, no request stays pending, and the module works again once memory is back.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_services.h"
#include "script.h"
#include "support/test_env.h"
#include "xtra_module.h"

namespace {

using MallocFunction = void*(__cdecl*)(size_t);
using CallocFunction = void*(__cdecl*)(size_t, size_t);
using ReallocFunction = void*(__cdecl*)(void*, size_t);

MallocFunction gMalloc = nullptr;
CallocFunction gCalloc = nullptr;
ReallocFunction gRealloc = nullptr;

enum class Where { Nowhere, HostThread, OtherThreads };

std::atomic<Where> gWhere{Where::Nowhere};
std::atomic<DWORD> gHostThread{0};
std::atomic<long> gFailFrom{0};
std::atomic<long> gCounted{0};
std::atomic<long> gRefused{0};

bool Refused() {
  Where where = gWhere.load();
  if (where == Where::Nowhere) return false;
  bool onHost = GetCurrentThreadId() == gHostThread.load();
  if (onHost != (where == Where::HostThread)) return false;
  if (gCounted.fetch_add(1) + 1 < gFailFrom.load()) return false;
  ++gRefused;
  return true;
}

void* __cdecl FailingMalloc(size_t size) { return Refused() ? nullptr : gMalloc(size); }
void* __cdecl FailingCalloc(size_t count, size_t size) { return Refused() ? nullptr : gCalloc(count, size); }
void* __cdecl FailingRealloc(void* block, size_t size) {
  // A realloc that fails leaves the block as it was; one that frees (size 0) is let through.
  return size != 0 && Refused() ? nullptr : gRealloc(block, size);
}

// Puts `replacement` in the slot of the module's import table through which it calls `name` of
// `library`, keeping what the slot held in *original. A slot that holds `replacement` already
// (the module stayed loaded from an earlier test) is left, with *original as it was. False when
// the module imports no such function.
bool ReplaceImport(HMODULE module, const char* library, const char* name, void* replacement, void** original) {
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* headers = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return false;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
    if (_stricmp(reinterpret_cast<const char*>(base + d->Name), library) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
      void* held = reinterpret_cast<void*>(slots->u1.Function);
      if (held == replacement) return *original != nullptr;
      DWORD protection = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection)) return false;
      *original = held;
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return true;
    }
  }
  return false;
}

// The module's allocators, replaced by the failing ones.
bool ReplaceAllocators(HMODULE module) {
  return ReplaceImport(module, "msvcrt.dll", "malloc", reinterpret_cast<void*>(&FailingMalloc),
                       reinterpret_cast<void**>(&gMalloc)) &&
         ReplaceImport(module, "msvcrt.dll", "calloc", reinterpret_cast<void*>(&FailingCalloc),
                       reinterpret_cast<void**>(&gCalloc)) &&
         ReplaceImport(module, "msvcrt.dll", "realloc", reinterpret_cast<void*>(&FailingRealloc),
                       reinterpret_cast<void**>(&gRealloc));
}

std::string FixtureUrl() {
  std::ifstream in(TW_FIXTURE_DIR "/port");
  int port = 0;
  in >> port;
  return "http://127.0.0.1:" + std::to_string(port) + "/fixed/hiscore";
}

// What a game does in a session: settings, a score kept on disk, the three kinds of request to
// the service with the polls that take their replies, and the lists read back.
const char* const kSession[] = {
    "new",
    "twInitHiscores \"Fault walk\", \"c2VjcmV0a2V5\", \"1.0\"",
    "twSetProperty #ePlayerName, \"Ann\"",
    "twSetProperty #eGameMode, \"Easy\"",
    "twLogScore 500, \"lvl3\"",
    "put twGetScoreCount(1)",
    "twRequestCategoryInformation",
    "poll 20",
    "put twGetCategoryName(0)",
    "twSubmitScore \"ann1\", \"secret\", 1",
    "poll 20",
    "twRequestScores 1",
    "poll 20",
    "put twGetScoreCount(0)",
    "put twGetScore(0, 0)",
    "forget",
};

class DllAllocationFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tw::test::IsolateUserFolders();
    char folder[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof folder, folder), 0u);
    mFolder = std::string(folder) + "tw-dll-faults-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(mFolder.c_str(), nullptr);
    ASSERT_TRUE(SetCurrentDirectoryA(mFolder.c_str()));
    std::ofstream("hiscoreserver.txt") << FixtureUrl() << "\n";

    std::string why;
    ASSERT_TRUE(mXtra.Load(TW_XTRA_PATH, &why)) << why;
    ASSERT_TRUE(mXtra.Register(&why)) << why;
    HMODULE module = GetModuleHandleA(TW_XTRA_FILE_NAME);
    ASSERT_NE(module, nullptr);
    ASSERT_TRUE(ReplaceAllocators(module)) << "the module imports no malloc, calloc or realloc from msvcrt.dll";
    gHostThread = GetCurrentThreadId();
  }

  void TearDown() override {
    gWhere = Where::Nowhere;
    // The module keeps its replaced imports until the process ends: it stays loaded (workers may
    // still hold it), and the replacements pass everything through once disarmed.
    SetCurrentDirectoryA("..");
  }

  // Runs the session with every allocation from the n-th on failing `where`; what it printed.
  std::string RunSession(Where where, long n) {
    std::ostringstream out, err;
    twhost::ScriptRunner runner(&mServices, &mXtra, &out, &err);
    gCounted = 0;
    gRefused = 0;
    gFailFrom = n;
    gWhere = where;
    for (const char* line : kSession) runner.RunLine(line);
    gWhere = Where::Nowhere;
    // A transfer's worker may still be letting its record go: its allocations are done.
    return out.str() + err.str();
  }

  // Walks every n for `where`: each run lives, leaves no request pending, and a whole session
  // afterwards gives what it gives with memory to spare.
  void Walk(Where where) {
    ExpectAWholeSession("before the walk");
    if (HasFailure()) return;
    long walked = 0;
    for (long n = 1; n <= 100000; ++n) {
      std::string shown = RunSession(where, n);
      if (gRefused.load() == 0) break;  // the session made fewer than n allocations there
      walked = n;
      EXPECT_EQ(shown.find("#ePending"), std::string::npos)
          << "a request stayed pending with allocation " << n << " on failing:\n" << shown;
      if (HasFailure()) return;
    }
    EXPECT_GT(walked, 0) << "no allocation was made there to fail";
    ExpectAWholeSession("after the walk");
  }

  // A session with memory to spare gets its categories and its score list.
  void ExpectAWholeSession(const char* when) {
    const std::string shown = RunSession(Where::Nowhere, 0);
    EXPECT_EQ(shown.find("error:"), std::string::npos) << when << ":\n" << shown;
    EXPECT_NE(shown.find("-- \"All time\""), std::string::npos) << when << ", no categories:\n" << shown;
    EXPECT_NE(shown.find("#name: \"Bob\""), std::string::npos) << when << ", no score list:\n" << shown;
  }

  std::string mFolder;
  twhost::HostServices mServices;
  twhost::XtraModule mXtra{&mServices};
};

TEST_F(DllAllocationFaultsTest, EveryAllocationFailingOnTheWorkersFromAnyPointOn) { Walk(Where::OtherThreads); }

TEST_F(DllAllocationFaultsTest, EveryAllocationFailingOnTheHostsThreadFromAnyPointOn) { Walk(Where::HostThread); }

}  // namespace
