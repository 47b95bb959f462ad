#include <gtest/gtest.h>

#include "protr/PROTR.h"
#include "tests/support/RecordingFake.h"

TEST(Placeholder, Builds) { BtrRestartLibrary(); FakeInstall(); EXPECT_EQ(BtrStatus, 0); }
