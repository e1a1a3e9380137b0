// The tray menu's actions over the recording desktop: whatever an item
// does reaches the desktop the application was given.

#include "lib/tray_actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/fixture.h"

namespace wl::lib {
namespace {

using TrayActionsTest = test::AppTest;

TEST_F(TrayActionsTest, EveryActionReachesTheDesktop) {
  // Each call below must show up on the recording desktop_.
  auto actions = tray_actions(app());

  actions->show_popover();
  EXPECT_EQ(desktop_.shows(), 1);
  actions->install_update();
  EXPECT_EQ(desktop_.installs(), 1);
  actions->notify("Wakelantern", "Could not save settings.");
  EXPECT_EQ(desktop_.notifications(),
            (std::vector<test::Notification>{{"Wakelantern", "Could not save settings."}}));

  const std::string support = "mailto:support@marrowby.app";
  EXPECT_TRUE(actions->open_uri(support));
  // Once the desktop refuses, open_uri returns the desktop's own text; both attempts still appear
  // among the opened addresses.
  desktop_.refuse_open("no handler for mailto");
  auto refused = actions->open_uri(support);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no handler for mailto");
  EXPECT_EQ(desktop_.opened(), std::vector<std::string>(2, support));

  // Dispatching through the tray pushes one status, and current_status reports the forever
  // session.
  auto on = actions->dispatch(ipc::Request{ipc::Request::On{ipc::Length::forever()}});
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->forever);
  ASSERT_EQ(desktop_.pushes().size(), 1u);
  EXPECT_EQ(actions->current_status().forever, true);

  // Quit exits with code 0 and leaves nothing active.
  actions->quit();
  EXPECT_EQ(desktop_.quit_code(), 0);
  EXPECT_FALSE(app().status().active);
}

}  // namespace
}  // namespace wl::lib
