/*
 * Checks the byte form of a session description, its attribute tables and its blobs, and how
 * descriptions copy. Most tests share one sample: FillSampleSessionInfo builds the object and
 * SampleSessionInfoBytes spells out by hand the bytes it must give, so the two have to change
 * together. WrittenSessionInfo and ReadSessionInfoBytes convert between the object and its bytes.
 * The refusal tests then damage a flag, a length or a count and expect Read to fail. Nothing here
 * needs a transport or a running session.
 */
#include "net/session/net_session_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/random/random.h"
#include "core/text/enum_registry.h"
#include "net/session/host_type.h"
#include "net/session/net_address.h"
#include "net/session/net_blob.h"
#include "net/session/net_session_attributes.h"
#include "object/reflection/enum_kinds.h"
#include "object/stream/byte_stream.h"

namespace {

// Little-endian byte builder for expected wire forms.
struct SessionWireBytes {
  std::vector<u8> bytes;
  SessionWireBytes& U8(u8 v) {
    bytes.push_back(v);
    return *this;
  }
  SessionWireBytes& U32(u32 v) {
    // Lowest byte first, whatever the machine's own order: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes.push_back(u8(v >> (8 * i)));
    return *this;
  }
  SessionWireBytes& U64(u64 v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(u8(v >> (8 * i)));
    return *this;
  }
  SessionWireBytes& Raw(const char* text, u32 n) {
    // No length is written here; callers put it in front themselves, as in U32(3).Raw("xyz", 3).
    bytes.insert(bytes.end(), text, text + n);
    return *this;
  }
};

std::vector<u8> WrittenSessionInfo(NetSessionInfo& info) {
  Array<u8> out;
  ArrayWriter writer(out);
  EXPECT_TRUE(info.Write(writer));
  return std::vector<u8>(out.begin(), out.end());
}

// A description with every field set, two integer attributes set out of
// key order and one blob.
void FillSampleSessionInfo(NetSessionInfo& info) {
  info.hostType = kHT_LAN;
  info.name.AppendAscii("Ab");
  info.maxPlayers = 4;
  info.teamCount = 2;
  info.setupValue = 7;
  info.localPlayers = 1;
  info.joinType = 3;
  info.sessionId = 0x1122334455667788ull;
  info.CreateAddress();
  info.attributes->SetInteger(9, 90);
  info.attributes->SetInteger(2, 20);
  info.attributes->SetBlob(5, 6, "xyz", 3);
}

std::vector<u8> SampleSessionInfoBytes() {
  SessionWireBytes w;
  // The name goes out as two bytes per character with its terminator counted: length 3 for "Ab",
  // then six bytes.
  w.U32(kHT_LAN).U32(3).U8('A').U8(0).U8('b').U8(0).U8(0).U8(0);
  w.U32(4).U32(2).U32(7).U32(0).U64(0);
  // Two presence bytes: no platform session, but an address record. The address adds only this
  // byte and none of its content.
  w.U8(0).U8(1).U64(0x1122334455667788ull);
  // A count, then key and value pairs; key 9 precedes key 2 because it was set first.
  w.U32(2).U32(9).U32(90).U32(2).U32(20);
  // A blob record holds key, kind, length and bytes. The extra word that NetBlob::Write appends is
  // not part of it.
  w.U32(1).U32(5).U32(6).U32(3).Raw("xyz", 3);
  // localPlayers and joinType come after the attributes, so a wrong attribute size would shift
  // them.
  w.U32(1).U32(3);
  return w.bytes;
}

bool ReadSessionInfoBytes(NetSessionInfo& info, const std::vector<u8>& bytes) {
  MemReader reader(bytes.data(), s32(bytes.size()));
  // Both conditions count: a Read that returns true but leaves the reader in error is a failure.
  return info.Read(reader) && !reader.HasError();
}

TEST(HostType, EveryValueIsRegisteredUnderItsName) {
  RegisterHostTypeEnum();
  const struct {
    const char* name;
    s32 value;
  } kHostTypeNames[] = {{"kHT_None", 0},  {"kHT_LAN", 1},   {"kHT_Private", 3}, {"kHT_Public", 4},
                        {"kHT_Party", 5}, {"kHT_PartyMatch", 6}, {"kHT_NUM", 7}};
  for (const auto& entry : kHostTypeNames) {
    // Starts at -1 so that a lookup which leaves it untouched cannot pass for kHT_None, whose
    // value is 0.
    s32 value = -1;
    EXPECT_TRUE(EnumRegistry::FindValueByName(EnumKeyOf<HostType>(), entry.name, value)) << entry.name;
    EXPECT_EQ(value, entry.value) << entry.name;
  }
  EnumRegistry::ValueTable* values = EnumRegistry::FindValueTable(EnumKeyOf<HostType>());
  ASSERT_NE(values, nullptr);
  // The values jump from 1 to 3; the gap must stay unregistered.
  EXPECT_EQ(values->Find(2), nullptr);
}

TEST(NetSessionInfo, WritesFieldsInWireOrderWithAttributesInInsertionOrder) {
  NetSessionInfo info;
  FillSampleSessionInfo(info);
  EXPECT_EQ(WrittenSessionInfo(info), SampleSessionInfoBytes());
}

TEST(NetSessionInfo, EmptyDescriptionHasZeroLengthNameAndNoRecords) {
  NetSessionInfo info;
  SessionWireBytes w;
  // An empty name is just length 0, without even a terminator. The closing 3 is the default
  // joinType; all the rest is zero.
  w.U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U64(0).U8(0).U8(0).U64(0).U32(0).U32(0).U32(0).U32(3);
  EXPECT_EQ(WrittenSessionInfo(info), w.bytes);
}

TEST(NetSessionInfo, ReadingReplacesEveryFieldAndWritesTheSameBytes) {
  NetSessionInfo info;
  // The sample has neither of these keys, so finding them gone after the read shows that Read
  // replaces the tables instead of merging into them.
  info.attributes->SetInteger(77, 1);
  info.attributes->SetBlob(78, 1, "q", 1);
  ASSERT_TRUE(ReadSessionInfoBytes(info, SampleSessionInfoBytes()));
  EXPECT_EQ(info.hostType, kHT_LAN);
  EXPECT_EQ(info.name.ToUtf8(), String("Ab"));
  EXPECT_NE(info.address, nullptr);
  EXPECT_EQ(info.sessionId, 0x1122334455667788ull);
  u32 value = 0;
  EXPECT_FALSE(info.attributes->FindInteger(77, value));
  EXPECT_EQ(info.attributes->FindBlob(78), nullptr);
  EXPECT_EQ(WrittenSessionInfo(info), SampleSessionInfoBytes());

  // A description without an address record drops the one it had.
  std::vector<u8> noAddress = SampleSessionInfoBytes();
  // Offset 39 is the address byte: 4 for the host type, 4 + 6 for the name, 16 for four u32s, 8
  // for a u64 and 1 for the platform byte. The record has no content on the wire, so clearing the
  // byte leaves everything after it in place.
  noAddress[4 + 4 + 6 + 16 + 8 + 1] = 0;
  ASSERT_TRUE(ReadSessionInfoBytes(info, noAddress));
  EXPECT_EQ(info.address, nullptr);
}

TEST(NetSessionInfo, RefusesAPlatformSessionItCannotRead) {
  std::vector<u8> bytes = SampleSessionInfoBytes();
  // Offset 38, the platform session byte, directly before the address byte.
  bytes[4 + 4 + 6 + 16 + 8] = 1;
  NetSessionInfo info;
  MemReader reader(bytes.data(), s32(bytes.size()));
  EXPECT_FALSE(info.Read(reader));
  EXPECT_TRUE(reader.HasError());
}

TEST(NetSessionInfo, RefusesTruncatedDescriptionsAtEveryLength) {
  const std::vector<u8> whole = SampleSessionInfoBytes();
  // The sample is 95 bytes long, so this tries 0 to 94. Even the last field is required.
  for (size_t n = 0; n < whole.size(); ++n) {
    std::vector<u8> cut(whole.begin(), whole.begin() + n);
    NetSessionInfo info;
    EXPECT_FALSE(ReadSessionInfoBytes(info, cut)) << "length " << n;
  }
}

// A joiner's copy of a description must still say where the host is; the
// wire form is what leaves the record's content out.
TEST(NetSessionInfo, CopiesAreDeepAndKeepTheAddressRecordsContent) {
  NetSessionInfo original;
  FillSampleSessionInfo(original);
  // The port is not written, so the byte comparison below still expects the plain sample.
  original.address->port = 4000;
  NetSessionInfo copy(original);
  NetSessionInfo assigned;
  assigned = original;
  for (NetSessionInfo* info : {&copy, &assigned}) {
    ASSERT_NE(info->address, nullptr);
    EXPECT_NE(info->address, original.address);
    EXPECT_EQ(info->address->port, 4000);
    EXPECT_NE(info->attributes, original.attributes);
    EXPECT_NE(info->attributes->FindBlob(5), original.attributes->FindBlob(5));
    EXPECT_EQ(WrittenSessionInfo(*info), SampleSessionInfoBytes());
  }
  // Assigning a description without an address removes the record.
  NetSessionInfo bare;
  copy = bare;
  EXPECT_EQ(copy.address, nullptr);
  EXPECT_TRUE(copy.attributes->GetIntegerKeys().IsEmpty());
}

TEST(NetSessionInfo, SessionIdTakesTheFirstDrawAsItsHighHalf) {
  Random twister;
  twister.Init(12345);
  // The draws are taken in separate statements because C++ does not fix the order in which the
  // operands of | are evaluated.
  const u32 first = twister.Next();
  const u32 second = twister.Next();
  EXPECT_EQ(NetSessionInfo::SessionIdFromSeed(12345), (u64(first) << 32) | second);
  NetSessionInfo info;
  info.GenerateSessionId();
  EXPECT_NE(info.sessionId, 0u);
}

TEST(NetSessionAttributes, ReplacingAKeyKeepsItsPlace) {
  NetSessionAttributes attributes;
  attributes.SetInteger(3, 1);
  attributes.SetInteger(1, 1);
  // Key 3 gets the new value 2 but stays ahead of key 1 in the key list.
  attributes.SetInteger(3, 2);
  attributes.SetBlob(8, 1, "a", 1);
  attributes.SetBlob(4, 1, "b", 1);
  attributes.SetBlob(8, 2, "cc", 2);
  ASSERT_EQ(attributes.GetIntegerKeys().Count(), 2u);
  EXPECT_EQ(attributes.GetIntegerKeys()[0], 3u);
  u32 value = 0;
  EXPECT_TRUE(attributes.FindInteger(3, value));
  EXPECT_EQ(value, 2u);
  ASSERT_EQ(attributes.GetBlobKeys().Count(), 2u);
  EXPECT_EQ(attributes.GetBlobKeys()[0], 8u);
  EXPECT_EQ(attributes.FindBlob(8)->GetLength(), 2u);
  EXPECT_EQ(attributes.FindBlob(8)->kind, 2u);
}

TEST(NetSessionAttributes, AKeyReadTwiceKeepsItsFirstPlaceAndLastValue) {
  SessionWireBytes w;
  // The records (6, 1), (2, 2), (6, 3) must end as the keys 6 and 2, with 6 holding 3.
  w.U32(3).U32(6).U32(1).U32(2).U32(2).U32(6).U32(3);
  // Both blobs use key 4, so the two bytes "bc" replace "a" and one key remains.
  w.U32(2).U32(4).U32(0).U32(1).Raw("a", 1).U32(4).U32(0).U32(2).Raw("bc", 2);
  NetSessionAttributes attributes;
  MemReader reader(w.bytes.data(), s32(w.bytes.size()));
  ASSERT_TRUE(attributes.Read(reader));
  ASSERT_EQ(attributes.GetIntegerKeys().Count(), 2u);
  EXPECT_EQ(attributes.GetIntegerKeys()[0], 6u);
  u32 value = 0;
  attributes.FindInteger(6, value);
  EXPECT_EQ(value, 3u);
  ASSERT_EQ(attributes.GetBlobKeys().Count(), 1u);
  EXPECT_EQ(attributes.FindBlob(4)->GetLength(), 2u);
}

TEST(NetSessionAttributes, BlobsUpTo256BytesAreReadAndLongerOnesRefused) {
  for (u32 length : {0u, 1u, 256u, 257u, 0xFFFFFFFFu}) {
    SessionWireBytes w;
    w.U32(0).U32(1).U32(11).U32(2).U32(length);
    std::vector<u8> bytes = w.bytes;
    // Length 257 gets its full payload, so only the limit can refuse it. 0xFFFFFFFF gets none,
    // which spares the test a 4 GB buffer.
    if (length <= 1024) bytes.resize(bytes.size() + length, 0xAB);
    NetSessionAttributes attributes;
    MemReader reader(bytes.data(), s32(bytes.size()));
    const bool read = attributes.Read(reader);
    EXPECT_EQ(read, length <= kNetBlobMaxReceived) << length;
    EXPECT_EQ(reader.HasError(), !read) << length;
    if (read) {
      EXPECT_EQ(attributes.FindBlob(11)->GetLength(), length);
    }
  }
}

TEST(NetSessionAttributes, CountsLargerThanTheDataAreRefused) {
  // 0x20000000 integer records of 8 bytes make 2^32 bytes, which is 0 in 32-bit arithmetic, so a
  // size check that multiplies in u32 would let the count through. The second case claims
  // 0x10000000 blobs and holds one.
  const std::vector<u8> kCases[] = {
      SessionWireBytes().U32(0x20000000).U32(1).U32(1).bytes,
      SessionWireBytes().U32(0).U32(0x10000000).U32(1).U32(1).U32(0).bytes,
  };
  for (const std::vector<u8>& bytes : kCases) {
    NetSessionAttributes attributes;
    MemReader reader(bytes.data(), s32(bytes.size()));
    EXPECT_FALSE(attributes.Read(reader));
    EXPECT_TRUE(reader.HasError());
  }
}

TEST(NetBlob, WireFormCarriesKindLengthBytesAndExtra) {
  NetBlob blob(7, "hey", 3);
  EXPECT_EQ(blob.extra, 0u);
  blob.extra = 0x01020304;
  Array<u8> out;
  ArrayWriter writer(out);
  ASSERT_TRUE(blob.Write(writer));
  const std::vector<u8> expected = SessionWireBytes().U32(7).U32(3).Raw("hey", 3).U32(0x01020304).bytes;
  EXPECT_EQ(std::vector<u8>(out.begin(), out.end()), expected);

  NetBlob back;
  MemReader reader(out.Data(), s32(out.Count()));
  ASSERT_TRUE(back.Read(reader));
  EXPECT_EQ(back.kind, 7u);
  EXPECT_EQ(back.extra, 0x01020304u);
  ASSERT_EQ(back.GetLength(), 3u);
  EXPECT_EQ(std::memcmp(back.GetBytes(), "hey", 3), 0);

  // Setting from bytes clears the extra word again.
  back.Set(1, "z", 1);
  EXPECT_EQ(back.extra, 0u);
}

TEST(NetBlob, ReadRefusesMoreThan256Bytes) {
  std::vector<u8> bytes = SessionWireBytes().U32(1).U32(257).bytes;
  // The payload and the extra word are both complete, so the refusal can only come from the length
  // 257.
  bytes.resize(bytes.size() + 257 + 4, 0);
  NetBlob blob;
  MemReader reader(bytes.data(), s32(bytes.size()));
  EXPECT_FALSE(blob.Read(reader));
  EXPECT_TRUE(reader.HasError());
  EXPECT_EQ(blob.GetLength(), 0u);
}

}  // namespace
