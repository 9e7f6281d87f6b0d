/*
 * Checks the table that seats network peers in numbered slots, through adding, removing, swapping
 * and clearing them. Peers, the lookup from connection to slot, the relay pairs and the lowest
 * free slot must stay in step through all of these. A new table is sized with Resize before any
 * peer is added, since a peer can only go into a slot that exists. An index of -1 means none.
 */
#include "net/session/net_peer_table.h"

#include <gtest/gtest.h>

TEST(NetPeerTable, AddPeerTakesTheLowestFreeSlotAndMapsItsConnection) {
  NetPeerTable table;
  table.Resize(4);
  EXPECT_EQ(table.firstFree, 0);
  EXPECT_EQ(table.AddPeer(7, 2), 2);
  // A slot of -1 asks for the lowest free one, here 0. Slot 2 is already taken, so the next free
  // slot is 1.
  EXPECT_EQ(table.AddPeer(3, -1), 0);
  EXPECT_EQ(table.firstFree, 1);
  EXPECT_EQ(table.FindSlotByConnection(7), 2);
  EXPECT_EQ(table.FindSlotByConnection(3), 0);
  EXPECT_EQ(table.GetPeer(2)->state, NetPeer::kAdded);
  EXPECT_EQ(table.CountPeers(), 2u);
}

TEST(NetPeerTable, AddPeerRefusesTakenAndOutOfRangeSlots) {
  NetPeerTable table;
  table.Resize(2);
  ASSERT_EQ(table.AddPeer(1, 1), 1);
  EXPECT_EQ(table.AddPeer(2, 1), -1);
  EXPECT_EQ(table.AddPeer(2, 2), -1);
  // Only -1 means "pick one"; other negative slots are refused.
  EXPECT_EQ(table.AddPeer(2, -5), -1);
  ASSERT_EQ(table.AddPeer(2, -1), 0);
  EXPECT_EQ(table.AddPeer(3, -1), -1) << "a full table has no first free slot";
}

TEST(NetPeerTable, ResizeNeverShrinks) {
  NetPeerTable table;
  table.Resize(8);
  table.Resize(3);
  EXPECT_EQ(table.SlotCount(), 8u);
}

TEST(NetPeerTable, ANewPeerResetsEveryOtherPeersPoliceColumnToConnected) {
  NetPeerTable table;
  table.Resize(4);
  table.AddPeer(0, 0);
  NetPeer* first = table.GetPeer(0);
  first->roundTrip.PushBack(1);
  first->roundTrip.PushBack(2);
  // Column 2 gets a stale time of 900, while linkState is left too short to have that column.
  // Seating a peer in slot 2 must reset the one and grow the other.
  first->roundTrip.PushBack(900);
  first->linkState.PushBack(2);
  table.AddPeer(1, 2);
  ASSERT_GE(first->linkState.Count(), 3u);
  EXPECT_EQ(first->linkState[2], 2u);
  EXPECT_EQ(first->roundTrip[2], 0u);
  EXPECT_EQ(first->roundTrip[1], 2u) << "other columns are untouched";
}

TEST(NetPeerTable, RemovePeerForgetsRelaysBothWaysAndRecordsDepartureOnlyWhenAsked) {
  NetPeerTable table;
  table.Resize(4);
  table.AddPeer(0, 0);
  table.AddPeer(1, 1);
  table.AddPeer(2, 2);
  table.AddRelay(1, 2);
  // The same pair again, which must not add a second entry.
  table.AddRelay(1, 2);
  table.AddRelay(0, 2);
  EXPECT_EQ(table.GetRelays(2).Count(), 2u);
  EXPECT_EQ(table.GetRelays(1).Count(), 1u) << "a pair is recorded once";

  table.RemovePeer(2, true);
  EXPECT_EQ(table.GetPeer(2), nullptr);
  EXPECT_TRUE(table.GetRelays(2).IsEmpty());
  EXPECT_TRUE(table.GetRelays(1).IsEmpty());
  EXPECT_TRUE(table.GetRelays(0).IsEmpty());
  EXPECT_EQ(table.FindSlotByConnection(2), -1);
  EXPECT_TRUE(table.IsDeparted(2));

  table.RemovePeer(1, false);
  EXPECT_FALSE(table.IsDeparted(1));
  // Slot 0 is still taken, so 1 is now the lowest free slot.
  EXPECT_EQ(table.firstFree, 1);

  table.AddPeer(9, 2);
  EXPECT_FALSE(table.IsDeparted(2)) << "a slot taken again is no longer departed";
}

TEST(NetPeerTable, SwapPeersMovesConnectionsRelaysAndTheLocalSlot) {
  NetPeerTable table;
  table.Resize(4);
  table.AddPeer(10, 0);
  table.AddPeer(11, 1);
  table.AddPeer(12, 2);
  table.localIndex = 0;
  table.AddRelay(1, 2);

  table.SwapPeers(0, 1);
  // The local index follows its peer from slot 0 to slot 1.
  EXPECT_EQ(table.localIndex, 1);
  EXPECT_EQ(table.FindSlotByConnection(10), 1);
  EXPECT_EQ(table.FindSlotByConnection(11), 0);
  EXPECT_EQ(table.GetPeer(0)->index, 0);
  EXPECT_EQ(table.GetPeer(0)->connection, 11);
  // The pair was recorded as 1 and 2. The peer from slot 1 now sits in slot 0, so both directions
  // must name 0.
  EXPECT_TRUE(table.IsRelayed(0, 2));
  EXPECT_TRUE(table.IsRelayed(2, 0));
  EXPECT_FALSE(table.IsRelayed(2, 1));

  // With an empty side the peer moves and nothing names the empty slot.
  table.SwapPeers(0, 3);
  EXPECT_EQ(table.GetPeer(0), nullptr);
  EXPECT_EQ(table.FindSlotByConnection(11), 3);
  EXPECT_TRUE(table.IsRelayed(3, 2));
  EXPECT_TRUE(table.IsRelayed(2, 3));
  EXPECT_FALSE(table.IsRelayed(2, 0));
  EXPECT_EQ(table.firstFree, 0);
}

TEST(NetPeerTable, ClearEmptiesEverything) {
  NetPeerTable table;
  table.Resize(2);
  table.AddPeer(0, 0);
  table.localIndex = 0;
  // Leaves a recorded departure behind, so that Clear has one to forget along with the peer added
  // next.
  table.RemovePeer(0, true);
  table.AddPeer(1, 1);
  table.Clear();
  EXPECT_EQ(table.SlotCount(), 0u);
  EXPECT_EQ(table.firstFree, -1);
  EXPECT_EQ(table.localIndex, -1);
  EXPECT_TRUE(table.GetDeparted().IsEmpty());
  EXPECT_EQ(table.FindSlotByConnection(1), -1);
}
