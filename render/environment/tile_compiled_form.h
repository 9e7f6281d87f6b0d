// The tile render kinds' compiled forms as their managers load and write
// them: the rest of the main file read by the manager's own reader into a
// new object (destroyed again when the form is refused), and an object
// written by its writer into one block that goes to the main file whole.
// Included by the three kinds' sources only.
//
// Threads: the caller's (the resource loader's or the pack tool's).
// Failures: null or false; nothing is left behind.
#pragma once

#include "core/containers/array.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "resource/files/main_file_span.h"
#include "resource/files/mem_file.h"
#include "resource/files/file.h"
#include "resource/types/rs_output_order.h"

class RsCacheHelper;
class RsTypeDescriptor;

// `Manager::Read(in, helper, tile)` fills the object; `length`, when
// given, receives the bytes the form took.
template <class Tile, class Manager>
Tile* ReadCompiledTile(Manager& manager, RsCacheHelper& helper, const RsTypeDescriptor* descriptor,
                       Array<MemFile*>& mainFiles, u32* length = nullptr) {
  MainFileSpan rest;
  if (!RestOfMainFile(mainFiles, &rest)) return nullptr;
  auto* tile = static_cast<Tile*>(manager.CreateObject(descriptor));
  if (tile == nullptr) return nullptr;
  MemReader reader(rest.data, rest.length);
  EndianStream in(reader, false);
  if (!Manager::Read(in, helper, *tile)) {
    manager.DestroyObject(descriptor, tile);
    return nullptr;
  }
  if (length != nullptr) *length = u32(rest.length);
  return tile;
}

// `Manager::WriteCompiled(out, helper, tile)` writes the form into a block
// under memory tag `tag`, in the pack's byte order.
template <class Tile, class Manager>
bool WriteCompiledTile(RsCacheHelper& helper, const void* object, File* mainFile, u32 tag) {
  if (object == nullptr || mainFile == nullptr) return false;
  Array<u8> bytes{tag};
  ArrayWriter writer(bytes);
  EndianStream out(writer, Rs_IsBigEndianOutput());
  if (!Manager::WriteCompiled(out, helper, *static_cast<const Tile*>(object))) return false;
  return mainFile->Write(bytes.Data(), bytes.Count()) == s32(bytes.Count());
}
