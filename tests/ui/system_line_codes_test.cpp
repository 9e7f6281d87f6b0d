/*
 * Checks that lookups yield one fixed text while no string tables are loaded, and that enum values
 * keep their stored table indices.
 */
#include "ui/system_line_codes.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(SystemLineCodes, WithoutStringTablesEveryTextIsTheMissingCode) {
  EXPECT_EQ(SystemLineCodes::Get(), nullptr);
  for (s32 code : {s32(kLC_GameName), s32(kLC_TitleError), s32(kLC_ErrorSaveIncompatible),
                   s32(kLC_InstallingTrophies), -1, 29}) {
    EXPECT_STREQ(SystemLineCodeText(code), "<missing system linecode>") << code;
  }
}

TEST(SystemLineCodes, EnumNumbersTheTableEntries) {
  // Stored tables index their entries by these numbers.
  EXPECT_EQ(kLC_TitleError, 6);
  EXPECT_EQ(kLC_ErrorSaveDataAccess, 21);
  EXPECT_EQ(kLC_ErrorSaveNoFreeSpace, 23);
  EXPECT_EQ(kLC_ErrorSaveIncompatible, 24);
  EXPECT_EQ(kLC_ErrorSaveNotRead, 25);
  // kCount must stay one past the last code, so codes added after kLC_InstallingTrophies break
  // this line.
  EXPECT_EQ(kLC_InstallingTrophies + 1, s32(SystemLineCodes::kCount));
}
