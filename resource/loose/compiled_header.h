// The compiled loose file ("<name>.<type extension>~c"): a 64-byte
// big-endian header, then the stored bytes (extra part, then main part) in
// the same form as a pack entry; and its dependency list ("...~d"), one
// "path:Type" a line.
//
// Header: "kwcf", u16 version 5, u16 platform (0 here), u32 type version,
// u32 type hash, u32 layout hash, two reserved bytes, content class byte,
// compression byte (1 stored or 2 zlib), u32 main, stored and extra sizes,
// the manager's 16 bytes of parameters as four u32 words, 12 reserved
// bytes. A header is valid for a type when its check words match the
// type's descriptor.
// Threads: any. Failures: false, nothing else.
#pragma once

#include "core/types.h"

struct RsTypeDescriptor;

constexpr u32 kCompiledMagic = 0x6B776366u;  // "kwcf"
constexpr u16 kCompiledVersion = 5;
constexpr u16 kCompiledPlatform = 0;
constexpr u32 kCompiledHeaderSize = 64;

struct CompiledHeader {
  u32 magic = kCompiledMagic;
  u16 version = kCompiledVersion;
  u16 platform = kCompiledPlatform;
  u32 typeVersion = 0;
  u32 typeHash = 0;
  u32 layoutHash = 0;
  u8 contentClass = 1;
  u8 compression = 1;
  u32 mainSize = 0;
  u32 storedSize = 0;
  u32 extraSize = 0;
  u32 params[4] = {};
};

CompiledHeader DecodeCompiledHeader(const u8* bytes);
void EncodeCompiledHeader(const CompiledHeader& header, u8* bytes);
// The check words of the type in a fresh header.
CompiledHeader MakeCompiledHeader(const RsTypeDescriptor* descriptor);
// Magic, version, platform and the type's check words match, and the
// compression is 1 or 2.
bool IsCompiledHeaderValidFor(const CompiledHeader& header, const RsTypeDescriptor* descriptor);

// Calls `visit` for each line of a dependency list: the path and its
// length, and the type name and its length (null and 0 for a line without
// a colon). Lines end in "\n", optionally after "\r"; empty lines are
// skipped. Stops early when `visit` answers false.
using DependencyVisitor = bool (*)(void* context, const char* path, u32 pathLength, const char* type,
                                   u32 typeLength);
void ParseDependencyList(const char* text, u32 size, DependencyVisitor visit, void* context);
