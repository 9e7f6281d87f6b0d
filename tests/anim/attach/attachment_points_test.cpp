/*
 * Tests attachment point tables from their text form up to entities hanging on a skeleton. The
 * first group reads, writes and damages tables through ReadTable and FreeTable. The second places
 * a table in an instance row, lets the owner's skeleton component name it, and then reserves,
 * resolves, attaches and releases. Occupancy lives in that component and is sized by the first
 * reservation, while an AttachmentSlotRef names a slot by owner and index, so the calls of one
 * test build on the slots taken before them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anim/attach/attachment_point_table.h"
#include "anim/attach/attachment_slots.h"
#include "anim/skeleton.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "platform/file_system.h"
#include "tests/anim/attach/skeleton_attach_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using animtest::Near;

// The object pointer starts null, so the reader creates the table; the caller owns it and hands it
// to FreeTable. Errors are counted separately because damaged text can still give a table.
AttachmentPointTable* ReadTable(const std::string& text, u32* errors = nullptr) {
  void* object = nullptr;
  TextInputDataStream in(text.c_str(), text.size());
  ReadAttachmentPointTableText(&object, in);
  if (errors != nullptr) *errors = in.GetErrorCount();
  return static_cast<AttachmentPointTable*>(object);
}

// Destroys by hand and returns the block to the engine allocator, so it fits tables from ReadTable
// and not one on the stack.
void FreeTable(AttachmentPointTable* table) {
  if (table == nullptr) return;
  table->~AttachmentPointTable();
  MemFree(table);
}

// Point 0 sits on the joint hand, point 1 on head, and point 2 has an empty joint name. Hand lists
// 0 and 1, Crown lists 2, and Both shares 1 and 2 with them. Each point gives its joint, position
// and angles.
const char* const kVessa =
    "AttachmentPointTable{IndexHashTable={Hand=[0,1];Crown=[2];Empty=[];Both=[1,2];};"
    "AttachmentPoints=[<hand,<0,0,0.25>,<0,90,0>>,<head,<0,0.5,0>,<0,0,0>>,<,<0,2,0>,<0,0,0>>];}";

TEST(AttachmentPointTableText, NamesListTheirPointsAndAbsentNamesAnswerNull) {
  RegisterAttachmentPointTableType();
  u32 errors = 0;
  AttachmentPointTable* table = ReadTable(kVessa, &errors);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(errors, 0u);
  ASSERT_EQ(table->AttachmentPoints.Count(), 3u);
  EXPECT_EQ(table->AttachmentPoints[0].a, Name::Intern("hand"));
  EXPECT_EQ(table->AttachmentPoints[0].b.z, 0.25f);
  EXPECT_EQ(table->AttachmentPoints[0].c.y, 90.0f);
  EXPECT_TRUE(table->AttachmentPoints[2].a.IsEmpty());
  const Array<int>* hand = table->FindIndices(Name::Intern("Hand"));
  ASSERT_NE(hand, nullptr);
  ASSERT_EQ(hand->Count(), 2u);
  EXPECT_EQ((*hand)[1], 1);
  const Array<int>* empty = table->FindIndices(Name::Intern("Empty"));
  // A listed name without points answers an empty array, while the unlisted Tail below answers
  // null; callers have to handle both.
  ASSERT_NE(empty, nullptr) << "listed without points";
  EXPECT_EQ(empty->Count(), 0u);
  EXPECT_EQ((*table->FindIndices(Name::Intern("Both")))[0], 1) << "names share points";
  EXPECT_EQ(table->FindIndices(Name::Intern("Tail")), nullptr);

  // Written and read back the same.
  TextOutputDataStream out;
  WriteAttachmentPointTableText(table, out);
  AttachmentPointTable* again = ReadTable(out.GetText());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->AttachmentPoints.Count(), 3u);
  // Four names, Empty included: a name without points must survive the writing.
  EXPECT_EQ(again->IndexHashTable.Count(), 4u);
  FreeTable(again);
  FreeTable(table);
}

TEST(AttachmentPointTableText, ANewTableHoldsOneSlotAndTheSecondNameRebuildsItAtEight) {
  AttachmentPointTable table;
  EXPECT_EQ(table.IndexHashTable.Capacity(), 1u);
  table.IndexHashTable.Set(Name::Intern("Hand"), Array<int>());
  EXPECT_EQ(table.IndexHashTable.Capacity(), 1u);
  table.IndexHashTable.Set(Name::Intern("Crown"), Array<int>());
  EXPECT_EQ(table.IndexHashTable.Capacity(), 8u);
  AttachmentPoint point;
  point.a = Name::Intern("hand");
  point.b = vec3(1, 2, 3);
  point.c = Euler(4, 5, 6);
  table.AttachmentPoints.PushBack(point);
  TextOutputDataStream out;
  WriteAttachmentPointTableText(&table, out);
  // The order is not that of insertion: Crown comes before Hand although Hand was set first, and
  // the points come before the index table. The exact comparison also fixes how whole numbers and
  // empty lists are written.
  EXPECT_STREQ(out.GetText(),
               "AttachmentPointTable{AttachmentPoints=[<hand,<1,2,3>,<4,5,6>>];IndexHashTable={Crown=[];Hand=[];};}");
}

TEST(AttachmentPointTableText, MalformedFilesLoadWithErrorsAndKeepWhatWasRead) {
  RegisterAttachmentPointTableType();
  struct Case {
    const char* what;
    const char* text;
    u32 points;
    bool hasHand;
    const char* message;
  };
  // The point count is a lower bound, because an entry cut in the middle may or may not be kept:
  // "cut short" holds one whole point and part of a second. hasHand tells whether the index table
  // survived; in "garbage" it is the number 7, so no name can be found.
  const Case cases[] = {
      {"no list bracket", "AttachmentPointTable{IndexHashTable={Hand=[0];};AttachmentPoints=<hand,<0,0,0>,<0,0,0>>;}", 0,
       true, "expected token '[', got something else"},
      {"cut short", "AttachmentPointTable{IndexHashTable={Hand=[0];};AttachmentPoints=[<hand,<0,0,0>,<0,0,0>>,<he", 1,
       true, nullptr},
      {"garbage", "AttachmentPointTable{IndexHashTable=7;AttachmentPoints=[];}", 0, false, nullptr},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so the message count below starts from zero.
    LogCapture quiet;
    u32 errors = 0;
    AttachmentPointTable* table = ReadTable(c.text, &errors);
    ASSERT_NE(table, nullptr) << c.what;
    EXPECT_GT(errors, 0u) << c.what;
    EXPECT_GE(table->AttachmentPoints.Count(), c.points) << c.what;
    EXPECT_EQ(table->FindIndices(Name::Intern("Hand")) != nullptr, c.hasHand) << c.what;
    if (c.message != nullptr) {
      EXPECT_EQ(quiet.CountContaining(c.message), 1) << c.what;
    }
    FreeTable(table);
  }
}

TEST(AttachmentPointTableText, VessasTableHangsHandRFromHerRightHand) {
  RegisterAttachmentPointTableType();
  std::vector<u8> bytes;
  plat::ReadWholeFile((std::string(KW_DATA_FOLDER) + "/PackSources/base/characters/vessa.Atach").c_str(), &bytes);
  // Stops at a file that was not read; an empty text would also pass length 0 to the stream, which
  // means "look for the terminator".
  ASSERT_FALSE(bytes.empty());
  u32 errors = 0;
  AttachmentPointTable* table = ReadTable(std::string(bytes.begin(), bytes.end()), &errors);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(errors, 0u);
  const Array<int>* hand = table->FindIndices(Name::Intern("Hand_R"));
  ASSERT_NE(hand, nullptr);
  ASSERT_EQ(hand->Count(), 1u);
  // Goes through the listed index instead of a fixed position, so points may be added or reordered
  // in the data as long as Hand_R still leads to RightHand.
  EXPECT_EQ(table->AttachmentPoints[u32((*hand)[0])].a, Name::Intern("RightHand"));
  FreeTable(table);
}

// --- Slots -------------------------------------------------------------------

class AttachmentSlots_ : public animtest::SkeletonAttachTest {
protected:
  // Adds the table type to the fixture's own; UseTable needs its descriptor to make a row.
  void RegisterTypes() override {
    SkeletonAttachTest::RegisterTypes();
    RegisterAttachmentPointTableType();
  }
  void SetUp() override {
    SkeletonAttachTest::SetUp();
    world = NewWorld();
    // The owner needs the world, and the slots are the owner's skeleton component, so the order is
    // fixed. Standing at x = 10 makes world positions differ from offsets to the owner.
    owner = Character(world, vec3(10, 0, 0));
    slots = Skel(owner);
  }
  // A table row from text, named by the owner's skeleton component.
  void UseTable(const char* text) {
    AttachmentPointTable* read = ReadTable(text);
    ASSERT_NE(read, nullptr);
    void* memory = MemNew(sizeof(AttachmentPointTable), kMEMTAG_GameRsrc);
    // The row gets its own object with copies of both containers, so the table that was read can
    // be freed at once. The new one is not freed here, because the row goes on using it.
    auto* table = ::new (memory) AttachmentPointTable();
    table->IndexHashTable = read->IndexHashTable;
    table->AttachmentPoints = read->AttachmentPoints;
    FreeTable(read);
    // The local variable hides the fixture's instance table, hence the explicit this.
    slots->AttachmentPointTable = RsRef<AttachmentPointTable>::FromRow(
        this->table->AddExternalInstance(RsTypeOf<AttachmentPointTable>::Descriptor(), table));
  }
  Entity* Item() { return Character(world, vec3(0, 0, 0), false); }

  SimWorld* world = nullptr;
  Entity* owner = nullptr;
  CoSkeleton* slots = nullptr;
};

TEST_F(AttachmentSlots_, ReservationsTakeFreePointsInOrderUntilOneIsReleased) {
  UseTable(kVessa);
  EXPECT_TRUE(AttachmentSlots::HasFreePoint(slots, Name::Intern("Hand"))) << "before sizing";
  // Asking for a free point leaves the occupancy unsized. The first Reserve sizes it, to one slot
  // for each of the table's 3 points and not for the 2 that Hand lists.
  EXPECT_FALSE(slots->slotsSized);
  Entity* cup = Item();
  Entity* torch = Item();
  AttachmentSlotRef first = AttachmentSlots::Reserve(slots, Name::Intern("Hand"), cup, vec3(0, 0, 0));
  AttachmentSlotRef second = AttachmentSlots::Reserve(slots, Name::Intern("Hand"), torch, vec3(0, 0, 0));
  EXPECT_TRUE(slots->slotsSized);
  EXPECT_EQ(slots->occupancy.Count(), 3u);
  EXPECT_EQ(first.index, 0);
  EXPECT_EQ(second.index, 1);
  EXPECT_EQ(first.owner.Get(), owner);
  EXPECT_EQ(slots->occupancy[1].occupant.Get(), torch);
  EXPECT_FALSE(AttachmentSlots::HasFreePoint(slots, Name::Intern("Hand")));
  // Both points of Hand are taken now, and a refusal is a reference with index -1 and an empty
  // owner.
  AttachmentSlotRef third = AttachmentSlots::Reserve(slots, Name::Intern("Hand"), Item(), vec3(0, 0, 0));
  EXPECT_EQ(third.index, -1);
  EXPECT_EQ(third.owner.GetHandle(), -1);

  // Clears the passed reference as well as the slot, after which point 0 is the first free one
  // again.
  AttachmentSlot::Release(first);
  EXPECT_EQ(first.index, -1);
  EXPECT_EQ(slots->occupancy[0].occupant.GetHandle(), -1);
  EXPECT_TRUE(AttachmentSlots::HasFreePoint(slots, Name::Intern("Hand")));
  EXPECT_EQ(AttachmentSlots::Reserve(slots, Name::Intern("Hand"), Item(), vec3(0, 0, 0)).index, 0);

  // A name that is not listed and one listed without points are refused alike.
  for (const char* name : {"Tail", "Empty"})
    EXPECT_EQ(AttachmentSlots::Reserve(slots, Name::Intern(name), cup, vec3(0, 0, 0)).index, -1) << name;
  // Crown's point 2 has not been taken, so the two refusals below come from this switch alone.
  slots->slotsEnabled = 0;
  EXPECT_FALSE(AttachmentSlots::HasFreePoint(slots, Name::Intern("Crown")));
  EXPECT_EQ(AttachmentSlots::Reserve(slots, Name::Intern("Crown"), cup, vec3(0, 0, 0)).index, -1);
}

TEST_F(AttachmentSlots_, APositionPicksTheNearestFreePointEarlierOnTies) {
  UseTable(
      "AttachmentPointTable{IndexHashTable={Hand=[0,1,2];};"
      "AttachmentPoints=[<hand,<0,0,0>,<0,0,0>>,<head,<0,0,0>,<0,0,0>>,<head,<0,0,0>,<0,0,0>>];}");
  Transform head;
  ASSERT_TRUE(slots->GetSkeleton()->GetJointWorldTransformByName(Name::Intern("head"), head));
  // Points 1 and 2 both lie at distance 0 from the given position and point 0 lies on the hand, so
  // three reservations give 1, 2 and then 0.
  AttachmentSlotRef nearHead = AttachmentSlots::Reserve(slots, Name::Intern("Hand"), Item(), head.position);
  EXPECT_EQ(nearHead.index, 1) << "the first of the two equal points on the head";
  AttachmentSlotRef next = AttachmentSlots::Reserve(slots, Name::Intern("Hand"), Item(), head.position);
  EXPECT_EQ(next.index, 2);
  EXPECT_EQ(AttachmentSlots::Reserve(slots, Name::Intern("Hand"), Item(), head.position).index, 0)
      << "the hand is what is left";
  // Frees 2 before 1, while 0 stays taken. The next reservation still gets 1, so list order
  // decides and not the order of release.
  AttachmentSlot::Release(next);
  AttachmentSlot::Release(nearHead);
  EXPECT_EQ(AttachmentSlots::Reserve(slots, Name::Intern("Hand"), Item(), vec3(0, 0, 0)).index, 1)
      << "the origin is no position: first free point";

  // Beyond the current level the joint is no candidate.
  slots->GetSkeleton()->SetRequestedLevel(2);
  // Updates the pose before the next reservations, so that they meet the requested level as the
  // current one.
  slots->ForcePoseUpdate(false);
  // This reference was cleared by its first release, so it names no slot, and point 1 stays with
  // the item that took it just above.
  AttachmentSlot::Release(nearHead);
  // The reservation of point 0 kept only the index, so a reference is put together here; owner and
  // index are enough to release a slot.
  AttachmentSlotRef freed;
  freed.owner.Assign(owner);
  freed.index = 0;
  AttachmentSlot::Release(freed);
  // Points 0 and 2 are free and 1 is taken, so the head's position leads to 2.
  EXPECT_EQ(AttachmentSlots::Reserve(slots, Name::Intern("Hand"), Item(), head.position).index, 2);
  EXPECT_EQ(AttachmentSlots::Reserve(slots, Name::Intern("Hand"), Item(), head.position).index, -1)
      << "only the hand is free and it lies beyond the level";
}

TEST_F(AttachmentSlots_, AttachingHangsOnTheJointOrOnTheOwnerForAPointWithoutJoint) {
  UseTable(kVessa);
  Entity* crown = Item();
  AttachmentSlotRef onOwner = AttachmentSlots::Reserve(slots, Name::Intern("Crown"), crown, vec3(0, 0, 0));
  ASSERT_EQ(onOwner.index, 2);
  Transform offset;
  // The offset is the point's own position, (0, 2, 0). Added to the owner's place at (10, 0, 0) it
  // gives the world position (10, 2, 0) expected after attaching.
  ASSERT_TRUE(AttachmentSlot::GetOffset(onOwner, offset));
  EXPECT_TRUE(Near(offset.position, vec3(0, 2, 0)));
  ASSERT_TRUE(AttachmentSlot::AttachEntity(crown, onOwner));
  EXPECT_EQ(Place(crown)->GetParent(), Place(owner));
  EXPECT_TRUE(Near(Place(crown)->GetWorldPosition(), vec3(10, 2, 0)));

  Entity* cup = Item();
  AttachmentSlotRef onHand = AttachmentSlots::Reserve(slots, Name::Intern("Hand"), cup, vec3(0, 0, 0));
  ASSERT_TRUE(AttachmentSlot::AttachEntity(cup, onHand));
  // Point 0 names the joint hand, which is joint 4 of this skeleton, so the cup must be that
  // joint's follower.
  EXPECT_EQ(slots->GetSkeleton()->GetJointFollowerChildren(4), Place(cup));
  const AttachmentPoint* point = AttachmentSlot::Resolve(onHand);
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->a, Name::Intern("hand"));

  // A reference that does not resolve attaches nothing.
  AttachmentSlotRef none;
  EXPECT_FALSE(AttachmentSlot::AttachEntity(Item(), none));
  // Release clears the copy it is given, so attaching through that copy must fail and leave the
  // item without a parent.
  AttachmentSlotRef released = onHand;
  AttachmentSlot::Release(released);
  Entity* loose = Item();
  EXPECT_FALSE(AttachmentSlot::AttachEntity(loose, released));
  EXPECT_EQ(Place(loose)->GetParent(), nullptr);
  EXPECT_FALSE(AttachmentSlot::AttachEntity(Character(world, vec3(0, 0, 0), false), onOwner) &&
               Place(crown)->GetParent() == nullptr);
}

TEST_F(AttachmentSlots_, IndicesOutsideThePointsAreSkippedAndLoggedOnce) {
  UseTable(
      "AttachmentPointTable{IndexHashTable={Hand=[7,-1,0];Ghost=[9];};"
      "AttachmentPoints=[<hand,<0,0,0>,<0,0,0>>];}");
  // Has to exist before the first query: the message comes once, and a later capture would not see
  // it.
  LogCapture log;
  // With a single point in the table only index 0 is valid. Ghost lists 9 alone and has nothing
  // left, while Hand passes over 7 and -1 and still finds 0.
  EXPECT_FALSE(AttachmentSlots::HasFreePoint(slots, Name::Intern("Ghost")));
  EXPECT_TRUE(AttachmentSlots::HasFreePoint(slots, Name::Intern("Hand")));
  EXPECT_EQ(AttachmentSlots::Reserve(slots, Name::Intern("Ghost"), Item(), vec3(0, 0, 0)).index, -1);
  // A position other than the origin takes the search by distance, which must skip the same bad
  // indices as the search in list order.
  AttachmentSlotRef hand = AttachmentSlots::Reserve(slots, Name::Intern("Hand"), Item(), vec3(1, 1, 1));
  EXPECT_EQ(hand.index, 0) << "the one real point, by distance";
  AttachmentSlotRef forged;
  forged.owner.Assign(owner);
  // A reference made by hand can carry an index the table does not have; Resolve answers null for
  // 7 instead of reading past the one point.
  forged.index = 7;
  EXPECT_EQ(AttachmentSlot::Resolve(forged), nullptr);
  // Several calls above met bad indices under two names, yet a single line is expected for the
  // whole table.
  EXPECT_EQ(log.CountContaining("outside the table"), 1);
}

}  // namespace
