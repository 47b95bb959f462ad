/*
 * Checks that StatusText appends the number to the wording, and that codes 13 and -1 share one
 * fallback text.
 */
#include <gtest/gtest.h>

#include "recmgr/StatusText.h"

TEST(StatusTextTest, StatusesInWords) {
  EXPECT_EQ(StatusText(5), "duplicate key value (status 5)");
  EXPECT_STREQ(StatusMeaning(0), "success");
  EXPECT_STREQ(StatusMeaning(30), "not a record file");
  EXPECT_STREQ(StatusMeaning(88), "incompatible mode");
  EXPECT_STREQ(StatusMeaning(13), "unknown status");
  EXPECT_STREQ(StatusMeaning(-1), "unknown status");
}
