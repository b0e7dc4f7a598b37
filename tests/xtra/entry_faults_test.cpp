// No C++ exception crosses into the host: allocations that fail inside a handler, a tick, or the
// making and ending of an instance stop at that entry, are logged once, and the handler gives its
// default result.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "host_services.h"
#include "support/host_object.h"
#include "platform/platform.h"
#include "support/test_env.h"
#include "support/failing_allocator.h"
#include "xtra/interface_records.h"
#include "xtra/message_table.h"
#include "xtra/xtra_instance.h"

namespace tw {
namespace {

const char kStopped[] = ": C++ exception stopped before it reached the host - ";

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class EntryFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::IsolateUserFolders();
    services.onDo = [](const std::string&) {};
  }

  void Make() {
    record.mHeader = {&object, services.callback(), &services.allocator()};
    EXPECT_EQ(XtraInstance::Create(&record), host::kOk);
    EXPECT_EQ(MakeScriptInterface(&record.mHeader, &script), host::kOk);
  }
  void End() {
    script->Release();
    XtraInstance::Destroy(&record);
  }

  // Calls a handler through the script interface as the host does; the result is shown as
  // Lingo's put shows it, then released with the arguments.
  std::string Call(int index, std::initializer_list<host::Value> given) {
    std::vector<host::Value> arguments;
    host::CallRecord call;
    {
      test::AllocationFailuresPaused paused;
      arguments.assign(given);
      arguments.resize(8, twhost::kVoidValue);
      call = {index, twhost::kVoidValue, 0, arguments.data()};
    }
    host::HResult result = script->Call(&call);
    test::AllocationFailuresPaused paused;
    EXPECT_EQ(result, host::kOk) << HandlerName(index);
    std::string shown = services.values().Show(call.result);
    services.values().Release(&call.result);
    for (host::Value& v : arguments) services.values().Release(&v);
    return shown;
  }
  // A tick, as the host delivers it to the instance's registration.
  void Tick() {
    for (const twhost::NotificationRegistration& r : services.registrations())
      r.client->Notify(&r.notification, r.data, r.reference);
  }
  host::Value Text(const char* text) {
    test::AllocationFailuresPaused paused;
    return services.values().MakeString(text);
  }
  host::Value Symbol(const char* name) {
    test::AllocationFailuresPaused paused;
    return services.values().MakeSymbol(name);
  }
  host::Value Number(int32_t n) { return services.values().MakeInteger(n); }

  std::string Log() { return test::ReadTextFile(platform::LogFilePath()); }


  twhost::HostServices services;
  test::HostObject object;
  XtraInstance record{};
  host::ScriptInterface* script = nullptr;
};

TEST_F(EntryFaultsTest, ATextTooLongToAllocateGivesTheDefaultResult) {
  // A text of 2^31 - 1 characters, which a 32-bit process cannot make room for; the ceiling makes
  // this process refuse it the same way.
  Make();
  Call(handler::twInitHiscores, {Text("Entry faults"), Text("c2VjcmV0a2V5"), Text("1.0")});
  std::remove(platform::LogFilePath().c_str());
  services.values().claimedLength = INT32_MAX;
  test::SetAllocationCeiling(size_t{1} << 30);
  std::string encrypted = Call(handler::twEncryptData, {Text("abc")});
  std::string swf = Call(handler::twPlaySwf, {Text("logo.swf")});
  std::string decrypted = Call(handler::twDecryptData, {Text("abc")});
  test::SetAllocationCeiling(0);
  services.values().claimedLength = -1;
  EXPECT_EQ(encrypted, "<Void>");
  EXPECT_EQ(decrypted, "<Void>");
  EXPECT_EQ(swf, "-2") << "nothing was started";
  std::string log = Log();
  EXPECT_EQ(CountOf(log, kStopped), 3) << log;
  EXPECT_EQ(CountOf(log, std::string("twEncryptData") + kStopped + "std::bad_alloc\n"), 1) << log;
  EXPECT_EQ(CountOf(log, std::string("twPlaySwf") + kStopped), 1) << log;
  // And the instance works on.
  EXPECT_EQ(Call(handler::twEncryptData, {Text("")}).substr(0, 13), "[#encrypted: ");
  End();
  EXPECT_EQ(services.values().LiveCount(), 0u);
}

TEST_F(EntryFaultsTest, AFailedAllocationAnywhereStopsAtItsEntry) {
  // The n-th allocation of a whole game session fails, for every n until the session makes no
  // more: making the instance, handlers with and without results, a tick, ending the instance.
  // (The host stand-in allocates too, inside the calls it serves: a failure there crosses the
  // Xtra's code on its way out and must stop at the entry as well.)
  for (int n = 1;; ++n) {
    std::remove(platform::LogFilePath().c_str());
    test::FailAllocation(n);
    Make();
    Call(handler::twInitHiscores, {Text("Entry faults"), Text("c2VjcmV0a2V5"), Text("1.0")});
    Call(handler::twSetProperty, {Symbol("ePlayerName"), Text("Ann")});
    Call(handler::twLogScore, {Number(5), Text("level 2")});
    std::string score = Call(handler::twGetScore, {Number(1), Number(0)});
    Call(handler::twGetUserBestScore, {Symbol("eUserBest")});
    Call(handler::twGetRememberedUserInfo, {});
    Call(handler::twEncryptData, {Text("secret")});
    Call(handler::twDecryptData, {Text("c2VjcmV0")});
    Call(handler::twSetFullscreen, {Number(1)});
    Tick();
    Call(handler::twPlaySwf, {Text("logo.swf")});
    Call(handler::twPlaySwf, {Text("")});
    Call(handler::twClearScores, {});
    End();
    bool fired = test::AllocationFailed();
    int thrown = test::AllocationFailuresThrown();
    test::FailAllocation(0);
    std::string log = Log();
    EXPECT_EQ(CountOf(log, kStopped), thrown) << "allocation " << n << "\n" << log;
    if (!fired) {
      // The session ran whole: the walk has passed every allocation in it.
      EXPECT_NE(score.find("#score: 5,"), std::string::npos) << score;
      EXPECT_GT(n, 1);
      break;
    }
  }
}

}  // namespace
}  // namespace tw
