// The pack format shared by the reader (RsPackFile) and the writer
// (tools/kwpack): all numbers big-endian on disk, native once read.
//
// Header file: the 88-byte header below, then anywhere behind it the type
// table (per type: u32 name length with its terminator, the name, three
// u32 check words), the name blob (zero-terminated names), the file table
// (per entry a u64 and two u32 words, bit fields below), the parameter
// index table (u16 per entry) and the parameter table (four u32 words per
// record). Data file: the stored bytes of the entries, each the extra part
// followed by the main part, after compression.
#pragma once

#include "core/types.h"

constexpr u32 kPackMagic = 0x6B777066u;  // "kwpf"
constexpr u8 kPackVersion = 2;
constexpr u32 kPackHeaderSize = 88;
constexpr u32 kPackMaxTypeName = 63;
constexpr u8 kPackFlag_Unaligned = 0x1;

struct PackHeader {
  u32 magic;
  u8 version;
  u8 flags;
  u16 reserved0;  // must be 0
  u64 typeTableOffset;
  u64 nameBlobOffset;
  u32 typeCount;
  u32 nameBlobSize;
  u32 fileCount;
  u32 reserved1;  // kept as stored
  u64 dataWord0;  // the writer's own; the reader only carries them
  u64 dataWord1;
  u64 fileTableOffset;
  u64 indexTableOffset;
  u64 paramTableOffset;
  u32 paramCount;
  u32 reserved2;  // kept as stored
};

// One file-table entry in native order.
//   sizes:    bit 0 reserved, 1-22 storedSize, 23-40 extraSize,
//             41-63 mainSize
//   location: bits 0-2 content class, 3-31 offset in the data file
//   info:     bit 0 reserved, 1-3 compression, 4-10 type index,
//             11-31 name offset in the name blob
struct PackEntry {
  u64 sizes;
  u32 location;
  u32 info;

  u32 StoredSize() const { return u32(sizes >> 1) & 0x3FFFFFu; }
  u32 ExtraSize() const { return u32(sizes >> 23) & 0x3FFFFu; }
  u32 MainSize() const { return u32(sizes >> 41) & 0x7FFFFFu; }
  u32 ContentClass() const { return location & 0x7u; }
  u32 Offset() const { return location >> 3; }
  u32 Compression() const { return (info >> 1) & 0x7u; }
  u32 TypeIndex() const { return (info >> 4) & 0x7Fu; }
  u32 NameOffset() const { return info >> 11; }

  static constexpr u32 kMaxStored = 0x3FFFFFu;
  static constexpr u32 kMaxExtra = 0x3FFFFu;
  static constexpr u32 kMaxMain = 0x7FFFFFu;
  static constexpr u32 kMaxOffset = 0x1FFFFFFFu;
  static constexpr u32 kMaxTypes = 128;
  static constexpr u32 kMaxNameOffset = 0x1FFFFFu;
  static constexpr u32 kLowInfoMask = 0x7FFu;  // reserved, compression, type

  static PackEntry Make(u32 stored, u32 extra, u32 main, u32 contentClass, u32 offset, u32 compression,
                        u32 typeIndex, u32 nameOffset) {
    PackEntry e;
    e.sizes = (u64(stored & kMaxStored) << 1) | (u64(extra & kMaxExtra) << 23) | (u64(main & kMaxMain) << 41);
    e.location = (contentClass & 0x7u) | ((offset & kMaxOffset) << 3);
    e.info = ((compression & 0x7u) << 1) | ((typeIndex & 0x7Fu) << 4) | ((nameOffset & kMaxNameOffset) << 11);
    return e;
  }
};

// One parameter record: the manager's 16 bytes as four u32 words.
struct PackParams {
  u32 words[4];
};

// Big-endian field access for header and table bytes.
inline u16 PackLoadU16(const u8* p) { return u16((p[0] << 8) | p[1]); }
inline u32 PackLoadU32(const u8* p) {
  return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]);
}
inline u64 PackLoadU64(const u8* p) { return (u64(PackLoadU32(p)) << 32) | PackLoadU32(p + 4); }
inline void PackStoreU16(u8* p, u16 v) {
  p[0] = u8(v >> 8);
  p[1] = u8(v);
}
inline void PackStoreU32(u8* p, u32 v) {
  p[0] = u8(v >> 24);
  p[1] = u8(v >> 16);
  p[2] = u8(v >> 8);
  p[3] = u8(v);
}
inline void PackStoreU64(u8* p, u64 v) {
  PackStoreU32(p, u32(v >> 32));
  PackStoreU32(p + 4, u32(v));
}

// The header from its 88 bytes; the two reserved u32 words are kept as
// stored (not swapped).
PackHeader DecodePackHeader(const u8* bytes);
void EncodePackHeader(const PackHeader& header, u8* bytes);
// Magic "kwpf", version 2 and reserved u16 0.
bool IsPackHeaderAccepted(const PackHeader& header);
