// Owns nothing: the executable that builds the precompiled header all test executables share.
#include <gtest/gtest.h>
