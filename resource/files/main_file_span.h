// The bytes a native resource manager reads from its main file: from the
// file's read position to its end, in place.
//
// Threads: the caller's (the file is not shared while it is read).
// Failures: false without a main file, or with nothing or more than
// 2 GB left in it.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"
#include "resource/files/mem_file.h"

struct MainFileSpan {
  const u8* data = nullptr;
  s32 length = 0;
};

inline bool RestOfMainFile(const Array<MemFile*>& mainFiles, MainFileSpan* out) {
  MemFile* file = mainFiles.IsEmpty() ? nullptr : mainFiles[0];
  if (file == nullptr) return false;
  const s64 start = file->Tell();
  const s64 length = file->GetSize() - start;
  if (length <= 0 || length > 0x7FFFFFFF) return false;
  out->data = file->GetBuffer() + start;
  out->length = s32(length);
  return true;
}
