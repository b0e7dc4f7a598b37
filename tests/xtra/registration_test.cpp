// The module as a host sees it: its exports, their error codes, the interface records' reference
// counts, DllCanUnloadNow, and calls outside the handler table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_services.h"
#include "support/test_env.h"
#include "xtra_module.h"

namespace {

using twhost::HostServices;
using twhost::XtraModule;

// Each test starts from the module at TW_XTRA_PATH, loaded and registered. services is declared
// before xtra, so it is built first and destroyed last: the module is built with a pointer to it
// and never outlives it.
class XtraModuleTest : public ::testing::Test {
 protected:
  // An ASSERT here ends the test before its body runs, with why telling which step failed. Each
  // text handed to onDo is kept in lingo, in order, so a test can check what reached the host.
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(xtra.Load(TW_XTRA_PATH, &why)) << why;
    ASSERT_TRUE(xtra.Register(&why)) << why;
    services.onDo = [this](const std::string& text) { lingo.push_back(text); };
  }

  // Pads the arguments to eight void values, so a handler can read any of the eight slots without
  // running past the vector. Nothing is released here: the caller owns call.result and every
  // argument.
  host::CallRecord Call(int index, std::vector<host::Value>* arguments) {
    arguments->resize(8, twhost::kVoidValue);
    host::CallRecord call = {index, twhost::kVoidValue, 0, arguments->data()};
    EXPECT_EQ(xtra.script()->Call(&call), host::kOk);
    return call;
  }

  // Built before xtra, which holds its address.
  HostServices services;
  XtraModule xtra{&services};
  std::vector<std::string> lingo;
};

TEST_F(XtraModuleTest, ClassInformationHasSixRowsEndingWithZeros) {
  // Row 5 is the terminator, with both ids null. Row 0 is the class row at version 1, row 4 the
  // notification client at the host's version.
  const auto& rows = xtra.classRows();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[5].classId, host::kNullGuid);
  EXPECT_EQ(rows[5].interfaceId, host::kNullGuid);
  EXPECT_EQ(rows[0].interfaceId, host::kClassRowInterface);
  EXPECT_EQ(rows[0].interfaceVersion, 1u);
  EXPECT_EQ(rows[1].interfaceId, host::kRegisterInterfaceId);
  EXPECT_EQ(rows[3].interfaceId, host::kScriptInterfaceId);
  EXPECT_EQ(rows[4].interfaceId, host::kNotificationClientId);
  EXPECT_EQ(rows[4].interfaceVersion, host::kVersion);
  // The class table is allocated through the host's allocator, so a live count of zero shows it
  // was handed back.
  EXPECT_EQ(services.allocator().Live(), 0) << "the table's memory went back to the host";
}

TEST_F(XtraModuleTest, RegisterPutsSafeForShockwaveAndTheMessageTable) {
  const auto& entries = services.registry().entry.entries;
  ASSERT_EQ(entries.count("safeForShockwave"), 1u);
  // Only the type codes and bytes are checked: one byte of value 1 for safeForShockwave.
  EXPECT_EQ(entries.at("safeForShockwave").typeCode, 6);
  EXPECT_EQ(entries.at("safeForShockwave").data, std::string(1, '\1'));
  EXPECT_EQ(entries.at("msgTable").typeCode, 9);
  // The table's first line names the Xtra; the next begins its first handler line.
  EXPECT_EQ(entries.at("msgTable").data.substr(0, 17), "xtra TwXtra\nnew o");
  EXPECT_EQ(services.registry().interfaceId, host::kScriptInterfaceId);
}

TEST_F(XtraModuleTest, ExportErrorCodes) {
  const host::Guid unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  uint32_t size = 0;
  host::CreateRoutine create = nullptr;
  host::DestroyRoutine destroy = nullptr;
  // A null class id selects the first class, and the size reported is that of the object header.
  EXPECT_EQ(xtra.getClassForm(nullptr, &size, &create, &destroy), host::kOk);  // the first class
  EXPECT_EQ(size, sizeof(host::ObjectHeader));
  EXPECT_EQ(xtra.getClassForm(&unknown, &size, &create, &destroy), host::kNoSuchClass);

  // out starts non-null, so the null check below shows that getInterface cleared it when it
  // failed.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(xtra.getClassObject(nullptr, nullptr, &out), host::kNoSuchClass);
  const host::Guid& registrar = xtra.classRows()[0].classId;
  EXPECT_EQ(xtra.getInterface(nullptr, &registrar, &host::kScriptInterfaceId, &out), host::kNoSuchInterface);
  EXPECT_EQ(out, nullptr);
}

// FailNext(1) makes the host allocator refuse its next request. Both outputs start at a non-null
// sentinel, so each failure is seen to leave null behind, not the old value.
TEST_F(XtraModuleTest, OutOfMemoryGivesItsCodeAndNothing) {
  host::ClassInfoRow* table = reinterpret_cast<host::ClassInfoRow*>(1);
  services.allocator().FailNext(1);
  EXPECT_EQ(xtra.getClassInfo(&services.allocator(), &table), host::kOutOfMemory);
  EXPECT_EQ(table, nullptr);

  std::string why;
  ASSERT_TRUE(xtra.NewInstance(&why)) << why;
  void* out = reinterpret_cast<void*>(1);
  services.allocator().FailNext(1);
  EXPECT_EQ(xtra.getInterface(xtra.instance(), nullptr, &host::kScriptInterfaceId, &out), host::kOutOfMemory);
  EXPECT_EQ(out, nullptr);
}

TEST_F(XtraModuleTest, RecordsCountOnTheirInstanceAndKeepTheModuleLoaded) {
  EXPECT_EQ(xtra.canUnloadNow(), host::kOk);
  std::string why;
  ASSERT_TRUE(xtra.NewInstance(&why)) << why;
  // The host's own, two for the script record, two for the registered notification client.
  EXPECT_EQ(xtra.instanceReferences(), 5u);
  EXPECT_EQ(xtra.canUnloadNow(), host::kHandlesStillAlive);
  // AddRef and Release on the script record move the instance's count by one each way, so records
  // share the instance's count, not one of their own.
  EXPECT_EQ(xtra.script()->AddRef(), 2u);
  EXPECT_EQ(xtra.instanceReferences(), 6u);
  EXPECT_EQ(xtra.script()->Release(), 1u);
  EXPECT_EQ(xtra.instanceReferences(), 5u);

  // Once the instance is gone, every service reference, registration and allocation must have been
  // returned, and the module can unload again.
  xtra.ForgetInstance();
  EXPECT_EQ(xtra.canUnloadNow(), host::kOk);
  EXPECT_EQ(services.HeldServiceReferences(), 0);
  EXPECT_TRUE(services.registrations().empty());
  EXPECT_EQ(services.allocator().Live(), 0);
}

TEST_F(XtraModuleTest, CallsOutsideTheTableLeaveTheResultAlone) {
  std::string why;
  ASSERT_TRUE(xtra.NewInstance(&why)) << why;
  // None of these indices names a handler here. A call with one still returns kOk, leaves the
  // result void and creates no value.
  for (int index : {0, 1, 20, 21, 1000, -1}) {
    std::vector<host::Value> arguments;
    host::CallRecord call = Call(index, &arguments);
    EXPECT_EQ(call.result.type, twhost::kVoid) << index;
  }
  EXPECT_EQ(services.values().LiveCount(), 0u);
}

TEST_F(XtraModuleTest, OnlyTheTickNotificationCounts) {
  std::string why;
  ASSERT_TRUE(xtra.NewInstance(&why)) << why;
  // Making an instance registers exactly one notification, for the tick, with data 100 and the
  // instance as reference.
  ASSERT_EQ(services.registrations().size(), 1u);
  const twhost::NotificationRegistration& r = services.registrations()[0];
  EXPECT_EQ(r.notification, host::kTickNotificationId);
  EXPECT_EQ(r.data, 100);
  EXPECT_EQ(r.reference, xtra.instance());
  const host::Guid other = {0x3B881B5E, 0x3E12, 0x11D0, {0x99, 0xA6, 0, 5, 0x9A, 0x80, 0xE8, 0x30}};
  // An id other than the tick's is accepted but does nothing: five of them send no Lingo to the
  // host.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.client->Notify(&other, 100, xtra.instance()), host::kOk);
  EXPECT_TRUE(lingo.empty());
}

TEST_F(XtraModuleTest, TheBlockerClassDoesNotOutliveTheModule) {
  // The blocker window class names a window procedure inside the module. Left registered after
  // the host unloads the module, it would send the next load's windows into freed code.
  void* application = tw::test::ApplicationInstance();
  services.applicationInstance = application;
  // Makes an instance and calls handler 19 with "logo.swf", returning the integer it gives back.
  // Comparing that number across two loads shows whether the second load got as far as the first.
  auto start = [this](XtraModule* module) {
    std::string why;
    EXPECT_TRUE(module->NewInstance(&why)) << why;
    std::vector<host::Value> arguments = {services.values().MakeString("logo.swf")};
    arguments.resize(8, twhost::kVoidValue);
    host::CallRecord call = {19, twhost::kVoidValue, 0, arguments.data()};
    EXPECT_EQ(module->script()->Call(&call), host::kOk);
    for (host::Value& v : arguments) services.values().Release(&v);
    return call.result.data;
  };
  int32_t first = start(&xtra);
  EXPECT_TRUE(tw::test::BlockerClassRegistered(application)) << "registered for the player";
  // Unloading must unregister the class, or the reload below would find it still pointing into the
  // freed module.
  xtra.Unload();
  EXPECT_FALSE(tw::test::BlockerClassRegistered(application));

  XtraModule again{&services};
  std::string why;
  ASSERT_TRUE(again.Load(TW_XTRA_PATH, &why)) << why;
  ASSERT_TRUE(again.Register(&why)) << why;
  EXPECT_EQ(start(&again), first) << "a reloaded module starts as far as a fresh one";
  EXPECT_TRUE(tw::test::BlockerClassRegistered(application));
  again.Unload();
  EXPECT_FALSE(tw::test::BlockerClassRegistered(application));
}

TEST_F(XtraModuleTest, ArgumentsOfAnotherTypeReadAsTheirDefault) {
  std::string why;
  ASSERT_TRUE(xtra.NewInstance(&why)) << why;
  // A text where twSetFullscreen wants an integer reads as 0, which turns the Flash status to -1.
  std::vector<host::Value> arguments = {services.values().MakeString("2")};
  Call(2, &arguments);
  std::vector<host::Value> poll = {services.values().MakeString("")};
  // An empty text polls the Flash status without starting anything; it must read -1, as set by the
  // call above.
  host::CallRecord status = Call(19, &poll);
  EXPECT_EQ(status.result.type, twhost::kInteger);
  EXPECT_EQ(status.result.data, -1);
  for (auto* list : {&arguments, &poll})
    for (host::Value& v : *list) services.values().Release(&v);
}

}  // namespace
