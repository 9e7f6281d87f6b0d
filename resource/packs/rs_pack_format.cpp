/*
 * Converts the pack header between its 88 big-endian bytes and a native PackHeader, and tells
 * whether a decoded one is of the supported format. Both directions use the same offsets and must
 * change together; callers supply the full 88 bytes.
 */
#include "resource/packs/rs_pack_format.h"

#include <cstring>

PackHeader DecodePackHeader(const u8* b) {
  PackHeader h;
  h.magic = PackLoadU32(b + 0);
  h.version = b[4];
  h.flags = b[5];
  h.reserved0 = PackLoadU16(b + 6);
  h.typeTableOffset = PackLoadU64(b + 8);
  h.nameBlobOffset = PackLoadU64(b + 16);
  h.typeCount = PackLoadU32(b + 24);
  h.nameBlobSize = PackLoadU32(b + 28);
  // Bytes 00 00 01 02 here give 258 on any host.
  h.fileCount = PackLoadU32(b + 32);
  // Copied raw so that EncodePackHeader writes back identical bytes; its numeric value depends on
  // the host's byte order.
  std::memcpy(&h.reserved1, b + 36, 4);
  h.dataWord0 = PackLoadU64(b + 40);
  h.dataWord1 = PackLoadU64(b + 48);
  h.fileTableOffset = PackLoadU64(b + 56);
  h.indexTableOffset = PackLoadU64(b + 64);
  h.paramTableOffset = PackLoadU64(b + 72);
  h.paramCount = PackLoadU32(b + 80);
  std::memcpy(&h.reserved2, b + 84, 4);
  return h;
}

void EncodePackHeader(const PackHeader& h, u8* b) {
  PackStoreU32(b + 0, h.magic);
  b[4] = h.version;
  b[5] = h.flags;
  PackStoreU16(b + 6, h.reserved0);
  PackStoreU64(b + 8, h.typeTableOffset);
  PackStoreU64(b + 16, h.nameBlobOffset);
  PackStoreU32(b + 24, h.typeCount);
  PackStoreU32(b + 28, h.nameBlobSize);
  PackStoreU32(b + 32, h.fileCount);
  std::memcpy(b + 36, &h.reserved1, 4);
  PackStoreU64(b + 40, h.dataWord0);
  PackStoreU64(b + 48, h.dataWord1);
  PackStoreU64(b + 56, h.fileTableOffset);
  PackStoreU64(b + 64, h.indexTableOffset);
  PackStoreU64(b + 72, h.paramTableOffset);
  PackStoreU32(b + 80, h.paramCount);
  std::memcpy(b + 84, &h.reserved2, 4);
}

// Offsets, counts and flags are not judged here; RsPackFile::ReadDirectory checks the tables
// against the file.
bool IsPackHeaderAccepted(const PackHeader& h) {
  return h.magic == kPackMagic && h.version == kPackVersion && h.reserved0 == 0;
}
