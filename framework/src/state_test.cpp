// Managed state: one instance per type, first registration kept, order observable.
#include "framework/state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <typeindex>

namespace framework {
namespace {

struct Storage {
  std::string name;
};
struct Host {
  int id = 0;
};
struct Missing {};

TEST(State, OnePerTypeFirstKeptInRegistrationOrder) {
  StateRegistry states;
  EXPECT_TRUE(states.manage(Host{1}));
  EXPECT_TRUE(states.manage(std::make_shared<Storage>(Storage{"first"})));
  EXPECT_FALSE(states.manage(Host{2}));  // register if absent: the first one stays
  EXPECT_FALSE(states.manage(std::make_shared<Storage>(Storage{"second"})));
  EXPECT_FALSE(states.manage(std::shared_ptr<Missing>()));  // nothing to register

  ASSERT_NE(states.try_state<Host>(), nullptr);
  EXPECT_EQ(states.try_state<Host>()->id, 1);
  EXPECT_EQ(states.state<Storage>()->name, "first");
  EXPECT_EQ(states.try_state<Missing>(), nullptr);
  EXPECT_EQ(states.order(), (std::vector<std::type_index>{typeid(Host), typeid(Storage)}));

  // Lookups share the one instance.
  states.try_state<Host>()->id = 7;
  EXPECT_EQ(states.state<Host>()->id, 7);
}

}  // namespace
}  // namespace framework
