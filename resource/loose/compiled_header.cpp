/*
 * Converts the header of a compiled loose file between its byte layout and a struct, fills in and
 * checks the words that tie it to a resource type, and splits a dependency list into lines.
 * Decoding judges nothing, so a caller passes the result to IsCompiledHeaderValidFor before
 * relying on it.
 */
#include "resource/loose/compiled_header.h"

#include <cstring>

#include "resource/packs/rs_pack_format.h"
#include "resource/types/rs_type_descriptor.h"

// Reads up to byte 51 without knowing the buffer's length; the caller must provide that much.
CompiledHeader DecodeCompiledHeader(const u8* b) {
  CompiledHeader h;
  h.magic = PackLoadU32(b);
  h.version = PackLoadU16(b + 4);
  h.platform = PackLoadU16(b + 6);
  h.typeVersion = PackLoadU32(b + 8);
  h.typeHash = PackLoadU32(b + 12);
  h.layoutHash = PackLoadU32(b + 16);
  h.contentClass = b[22];
  h.compression = b[23];
  h.mainSize = PackLoadU32(b + 24);
  h.storedSize = PackLoadU32(b + 28);
  h.extraSize = PackLoadU32(b + 32);
  for (u32 w = 0; w < 4; ++w) h.params[w] = PackLoadU32(b + 36 + 4 * w);
  return h;
}

void EncodeCompiledHeader(const CompiledHeader& h, u8* b) {
  // Bytes 20 and 21 belong to no field, so this clear is what gives them a fixed value.
  std::memset(b, 0, kCompiledHeaderSize);
  PackStoreU32(b, h.magic);
  PackStoreU16(b + 4, h.version);
  PackStoreU16(b + 6, h.platform);
  PackStoreU32(b + 8, h.typeVersion);
  PackStoreU32(b + 12, h.typeHash);
  PackStoreU32(b + 16, h.layoutHash);
  b[22] = h.contentClass;
  b[23] = h.compression;
  PackStoreU32(b + 24, h.mainSize);
  PackStoreU32(b + 28, h.storedSize);
  PackStoreU32(b + 32, h.extraSize);
  for (u32 w = 0; w < 4; ++w) PackStoreU32(b + 36 + 4 * w, h.params[w]);
}

CompiledHeader MakeCompiledHeader(const RsTypeDescriptor* descriptor) {
  CompiledHeader h;
  if (descriptor != nullptr) {
    h.typeVersion = descriptor->DataVersion;
    h.typeHash = descriptor->TypeHash;
    h.layoutHash = descriptor->LayoutHash;
  }
  return h;
}

bool IsCompiledHeaderValidFor(const CompiledHeader& h, const RsTypeDescriptor* descriptor) {
  if (descriptor == nullptr) return false;
  return h.magic == kCompiledMagic && h.version == kCompiledVersion && h.platform == kCompiledPlatform &&
         h.typeVersion == descriptor->DataVersion && h.layoutHash == descriptor->LayoutHash &&
         h.typeHash == descriptor->TypeHash && (h.compression == 1 || h.compression == 2);
}

void ParseDependencyList(const char* text, u32 size, DependencyVisitor visit, void* context) {
  if (text == nullptr) return;
  u32 start = 0;
  while (start < size) {
    u32 end = start;
    while (end < size && text[end] != '\n') ++end;
    // lineEnd drops a trailing carriage return while end stays on the newline, from which the next
    // line's start is taken. A last line without a newline is still reported.
    u32 lineEnd = end;
    if (lineEnd > start && text[lineEnd - 1] == '\r') --lineEnd;
    if (lineEnd > start) {
      const char* line = text + start;
      // The last colon: a drive letter may have one of its own.
      const char* colon = nullptr;
      // "C:/a.dat:xyz" splits at index 8, giving a path of 8 characters and a remainder of 12 - 8
      // - 1 = 3. Both are pointers into the text, not terminated, so the visitor must use the
      // lengths.
      for (const char* c = line; c < text + lineEnd; ++c)
        if (*c == ':') colon = c;
      bool more;
      if (colon == nullptr) {
        more = visit(context, line, lineEnd - start, nullptr, 0);
      } else {
        const u32 pathLength = u32(colon - line);
        more = visit(context, line, pathLength, line + pathLength + 1, lineEnd - start - pathLength - 1);
      }
      if (!more) return;
    }
    start = end + 1;
  }
}
