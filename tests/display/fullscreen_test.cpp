// Fullscreen switching against the simulated desktop: the mouse buttons the step asks about, and
// the display mode an instance leaves behind when it is destroyed.
#include <gtest/gtest.h>

#include "display/activation.h"
#include "display/fullscreen.h"
#include "host_services.h"
#include "support/host_object.h"
#include "twsim.h"
#include "xtra/instance_display_host.h"
#include "xtra/xtra_instance.h"

namespace tw {
namespace {

class FullscreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    twsim::Reset();
    services.applicationInstance = twsim::ApplicationInstance();
    services.stageWindow = twsim::StageWindow();
    services.onDo = [](const std::string&) {};
    record.mHeader = {&object, services.callback(), &services.allocator()};
    XtraInstance::Create(&record);
  }
  void TearDown() override { XtraInstance::Destroy(&record); }

  void Ticks(int n) {
    for (int i = 0; i < n; ++i) RunTick(&display);
  }

  twhost::HostServices services;
  test::HostObject object;
  XtraInstance record{};
  InstanceDisplayHost display{&record};
};

TEST_F(FullscreenTest, BothMouseButtonsAreAskedOnEveryCheck) {
  // Asking about a button is not free of effects on the real system (it clears the "pressed
  // since the last query" bit), so the step asks about both every time, whichever is down.
  const struct {
    bool left, right;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    twsim::Reset();
    twsim::SetButtons(c.left, c.right);
    Ticks(4);  // every tick with the game in front checks the buttons
    EXPECT_EQ(twsim::ButtonQueries(twsim::Button::Left), 4) << c.left << c.right;
    EXPECT_EQ(twsim::ButtonQueries(twsim::Button::Right), 4) << c.left << c.right;
    record.mActiveTicks = 0;
  }
}

TEST_F(FullscreenTest, DestroyingTheInstanceRestoresAModeStillApplied) {
  // Fullscreen given up right before the game ends: the display mode is still applied when the
  // instance goes, and must not outlive it.
  for (bool stillWanted : {true, false}) {
    XtraInstance::Destroy(&record);
    twsim::Reset();
    XtraInstance::Create(&record);
    SetFullscreen(&display, 1);
    Ticks(4);
    ASSERT_EQ(twsim::CurrentDisplay().width, 800);
    ASSERT_TRUE(twsim::CurrentDisplay().exclusive);
    if (!stillWanted) SetFullscreen(&display, 0);
    XtraInstance::Destroy(&record);
    EXPECT_EQ(twsim::CurrentDisplay().width, 1024) << stillWanted;
    EXPECT_FALSE(twsim::CurrentDisplay().exclusive) << stillWanted;
    XtraInstance::Create(&record);
  }
}

}  // namespace
}  // namespace tw
