// The start of every test binary: the models stand behind every desktop facility, then
// GoogleTest runs.
#include <gtest/gtest.h>

#include "platform/testing/models.hpp"

int main(int argc, char** argv) {
  platform::install_models();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
