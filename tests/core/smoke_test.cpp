/*
 * Checks that u32 takes four bytes on the build's platform.
 */
#include <gtest/gtest.h>
#include "core/types.h"
TEST(Types, HaveTheirWidths) { EXPECT_EQ(sizeof(u32), 4u); }
