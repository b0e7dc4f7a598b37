// The argument and result rules, on an instance made in the test's own memory: conversion buffers
// of 1024 bytes, whole-length texts, defaults for missing or mistyped arguments, property lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_services.h"
#include "support/host_object.h"
#include "xtra/xtra_instance.h"

namespace tw {
namespace {

// Each test gets a fresh instance made over test host services, and teardown checks that nothing
// is left alive.
class ArgumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The header is filled before Create, so the instance is made against these test services.
    record.mHeader = {&object, services.callback(), &services.allocator()};
    XtraInstance::Create(&record);
  }
  void TearDown() override {
    XtraInstance::Destroy(&record);
    // The argument values belong to the test, so they are released before the live count is
    // checked, or the count would include them.
    for (host::Value& v : arguments) services.values().Release(&v);
    EXPECT_EQ(services.values().LiveCount(), 0u) << "every value the Xtra made was released";
    EXPECT_EQ(services.HeldServiceReferences(), 0);
  }

  host::CallRecord CallWith(std::vector<host::Value> values) {
    arguments = std::move(values);
    // Padded to eight slots with void values, so an index past the given ones, such as 5 below,
    // still reads a void value inside the vector.
    arguments.resize(8, twhost::kVoidValue);
    return {0, twhost::kVoidValue, 0, arguments.data()};
  }


  twhost::HostServices services;
  test::HostObject object;
  XtraInstance record{};
  std::vector<host::Value> arguments;
};

TEST_F(ArgumentsTest, CreationSetsTheStartingState) {
  EXPECT_EQ(record.mSwfStatus, -2);
  EXPECT_EQ(record.mActiveTicks, 0);
  EXPECT_FALSE(record.mFullscreenWanted);
  EXPECT_NE(record.mValues, nullptr);
  EXPECT_NE(record.mLists, nullptr);
  EXPECT_EQ(record.mHiscores, nullptr);
}

TEST_F(ArgumentsTest, MissingOrMistypedArgumentsReadAsDefaults) {
  twhost::ValueStore& v = services.values();
  // Index 0 is a string, 1 void, 2 an integer and 3 a symbol: each reader takes only its own type
  // and gives 0 or an empty text for the rest.
  host::CallRecord call = CallWith({v.MakeString("12"), twhost::kVoidValue, v.MakeInteger(7), v.MakeSymbol("eGameMode")});
  EXPECT_EQ(record.IntegerArgument(&call, 0), 0);
  EXPECT_EQ(record.IntegerArgument(&call, 1), 0);
  EXPECT_EQ(record.IntegerArgument(&call, 2), 7);
  EXPECT_STREQ(record.StringArgument(&call, 2).CStr(), "");
  EXPECT_STREQ(record.StringArgument(&call, 5).CStr(), "");
  EXPECT_STREQ(record.WholeStringArgument(&call, 1).CStr(), "");
  EXPECT_STREQ(record.SymbolArgument(&call, 0).CStr(), "");
  EXPECT_STREQ(record.SymbolArgument(&call, 3).CStr(), "eGameMode");
}

TEST_F(ArgumentsTest, TextsAreCutTo1023UnlessReadWhole) {
  std::string long_text(2000, 'x');
  host::CallRecord call = CallWith({services.values().MakeString(long_text)});
  // 2000 characters through a 1024-byte buffer leave 1023 and the terminator; the whole reader
  // keeps all 2000.
  EXPECT_EQ(record.StringArgument(&call, 0).Length(), 1023);
  EXPECT_EQ(record.WholeStringArgument(&call, 0).Length(), 2000);
}

TEST_F(ArgumentsTest, PropertyListsKeepTheirOrder) {
  host::CallRecord call = CallWith({});
  record.BeginPropertyList(&call);
  record.AddIntegerProperty(&call.result, "rank", 3);
  record.AddStringProperty(&call.result, "name", "Ann");
  record.AddSymbolProperty(&call.result, "status", "eSuccess");
  EXPECT_EQ(services.values().Show(call.result), "[#rank: 3, #name: \"Ann\", #status: #eSuccess]");
  // The list is released here so that TearDown's live count reaches zero.
  services.values().Release(&call.result);
}

TEST_F(ArgumentsTest, EvaluateLingoRunsDoWithTheText) {
  std::vector<std::string> ran;
  // The hook stands in for the host's do and records each text it is given.
  services.onDo = [&](const std::string& text) { ran.push_back(text); };
  record.EvaluateLingo("_movie.twActivate()");
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0], "_movie.twActivate()");
}

}  // namespace
}  // namespace tw
