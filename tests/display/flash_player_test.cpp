// Flash playback against the simulated control: the window and control calls in their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/flash_player.h"
#include "host_services.h"
#include "support/host_object.h"
#include "twsim.h"
#include "xtra/instance_display_host.h"
#include "xtra/xtra_instance.h"

namespace tw {
namespace {

// Each test starts from a reset simulator, with the host services pointing at the simulated
// application instance and stage window. The instance is created in SetUp and destroyed in
// TearDown, so every PlaySwf call meets a live instance.
class FlashPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    twsim::Reset();
    services.applicationInstance = twsim::ApplicationInstance();
    services.stageWindow = twsim::StageWindow();
    record.mHeader = {&object, services.callback(), &services.allocator()};
    XtraInstance::Create(&record);
  }
  void TearDown() override { XtraInstance::Destroy(&record); }

  twhost::HostServices services;
  test::HostObject object;
  XtraInstance record{};
  // Declared after record, so it is built after it and can take its address.
  InstanceDisplayHost display{&record};
};

TEST_F(FlashPlayerTest, StartPollAndEndInOrder) {
  // A path starts the movie, and 1 means it plays; the empty path that follows only polls, which
  // the simulator records as a second "Get Playing".
  EXPECT_EQ(PlaySwf(&display, Str("logo.swf")), 1);
  EXPECT_EQ(PlaySwf(&display, Str("")), 1);
  twsim::FlashEnded();
  // Once the simulated movie has ended, the poll returns 0 and tears down the control and both
  // windows, in the order the expected list shows.
  EXPECT_EQ(PlaySwf(&display, Str("")), 0);
  const std::vector<std::string> expected = {
      "CreateWindow TovellaBlockerWindowClass",
      "CreateWindow AtlAxWin ShockwaveFlash.ShockwaveFlash.4",
      "AtlAxGetControl",
      "Invoke FlashVersion",
      "Put Movie logo.swf",
      "Put Loop 0",
      "Get Playing",
      "Get Playing",
      "Release control",
      "DestroyWindow",  // the host window first
      "DestroyWindow",  // then the blocker
  };
  EXPECT_EQ(twsim::FlashCalls(), expected);
  EXPECT_EQ(twsim::LiveWindows(), 0);
}

TEST_F(FlashPlayerTest, FailedStartsLeaveNoWindows) {
  struct Case {
    const char* what;
    void (*arrange)();
    const char* path;
  } cases[] = {
      {"missing file", [] {}, "missing.swf"},
      {"old control", [] { twsim::Flash().majorVersion = 3; }, "logo.swf"},
      {"no control", [] { twsim::Flash().available = false; }, "logo.swf"},
  };
  // Reset per case, so each arrangement affects only its own case. A failed start returns -1 and
  // leaves no window, and a poll afterwards returns 0 because nothing plays.
  for (const Case& c : cases) {
    twsim::Reset();
    c.arrange();
    EXPECT_EQ(PlaySwf(&display, Str(c.path)), -1) << c.what;
    EXPECT_EQ(twsim::LiveWindows(), 0) << c.what;
    EXPECT_EQ(PlaySwf(&display, Str("")), 0) << c.what;
  }
}

TEST(MoviePathTest, TheProgramsFolderAndTheMovieWithinTheLimit) {
  // The folder is 254 bytes: two slashes around 252 letters. "m.swf" makes a 259-byte path, which
  // is accepted; "mm.swf" makes 260, which is refused.
  const std::string folder = "/" + std::string(252, 'a') + "/";
  struct Case {
    const char* what;
    std::string program;
    const char* movie;
    bool ok;
    std::string full;
  } cases[] = {
      {"beside the program", "/games/run/twhost", "logo.swf", true, "/games/run/logo.swf"},
      {"in a folder beside it", "/games/run/twhost", "intro/logo.swf", true, "/games/run/intro/logo.swf"},
      {"259 bytes", folder + "twhost", "m.swf", true, folder + "m.swf"},
      {"260 bytes", folder + "twhost", "mm.swf", false, ""},
      // The program's path could not be read whole: the movie is not looked for elsewhere.
      {"no program path", "", "logo.swf", false, ""},
      {"no folder in the program path", "twhost", "logo.swf", false, ""},
  };
  for (const Case& c : cases) {
    // The sentinel shows that a refused path leaves the output untouched.
    std::string full = "unchanged";
    EXPECT_EQ(MovieFullPath(c.program, c.movie, &full), c.ok) << c.what;
    EXPECT_EQ(full, c.ok ? c.full : "unchanged") << c.what;
  }
}

TEST_F(FlashPlayerTest, DestroyingTheInstanceEndsThePlayback) {
  EXPECT_EQ(PlaySwf(&display, Str("logo.swf")), 1);
  EXPECT_EQ(twsim::LiveWindows(), 2);
  // Destroying the instance ends the playback and closes both windows; it is created again so that
  // TearDown has an instance to destroy.
  XtraInstance::Destroy(&record);
  EXPECT_EQ(twsim::LiveWindows(), 0);
  XtraInstance::Create(&record);
}

}  // namespace
}  // namespace tw
