/*
 * Pins down how RsRef packs a resource handle into one integer: bit 0 marks it valid and the bits
 * from 4 upward hold the row. The tests go from default and row-built handles to equality and
 * ordering, then to Array, whose new elements must take the default handle and not zero.
 */
#include "core/containers/rs_ref.h"

#include <gtest/gtest.h>

#include "core/containers/array.h"

namespace {
struct Texture;
using TexRef = RsRef<Texture>;
}  // namespace

TEST(RsRef, DefaultIsTheInvalidHandle) {
  TexRef ref;
  // -16 is 0xFFFFFFF0: bit 0 is clear and the row bits are all ones, so dropping four bits gives
  // row 0x0FFFFFFF.
  EXPECT_EQ(ref.Handle(), -16);
  EXPECT_FALSE(ref.IsValid());
  EXPECT_EQ(ref.Row(), 0x0FFFFFFFu);
}

TEST(RsRef, FromRowSetsTheValidBitAndRow) {
  TexRef ref = TexRef::FromRow(5);
  EXPECT_EQ(ref.Handle(), (5 << 4) | 1);
  EXPECT_TRUE(ref.IsValid());
  EXPECT_EQ(ref.Row(), 5u);
  EXPECT_EQ(ref.Hash(), 5u);
}

TEST(RsRef, EqualityLooksOnlyAtValidBitAndRow) {
  // Bits 1-3 carry nothing: handles that differ only there are one resource.
  EXPECT_EQ(TexRef((7 << 4) | 1), TexRef((7 << 4) | 1 | 0x6));
  EXPECT_NE(TexRef((7 << 4) | 1), TexRef(7 << 4));
  EXPECT_NE(TexRef::FromRow(7), TexRef::FromRow(8));
}

TEST(RsRef, OrdersByRow) {
  EXPECT_LT(TexRef::FromRow(2), TexRef::FromRow(3));
  EXPECT_FALSE(TexRef::FromRow(3) < TexRef::FromRow(2));
  // The invalid handle has the largest row.
  EXPECT_LT(TexRef::FromRow(1000), TexRef());
}

TEST(RsRef, ArraySetCountFillsNewElementsWithInvalidHandles) {
  Array<TexRef> refs;
  refs.PushBack(TexRef::FromRow(1));
  refs.SetCount(4, true);
  ASSERT_EQ(refs.Count(), 4u);
  EXPECT_EQ(refs.Capacity(), 4u);
  EXPECT_EQ(refs[0], TexRef::FromRow(1));
  for (u32 i = 1; i < 4; ++i) EXPECT_EQ(refs[i].Handle(), -16);
  EXPECT_EQ(refs.Find(TexRef::FromRow(1)), 0);
  EXPECT_EQ(refs.Find(TexRef::FromRow(2)), -1);
  u32 first = refs.AddDefault(2);
  EXPECT_EQ(first, 4u);
  EXPECT_EQ(refs[5].Handle(), -16);
}
