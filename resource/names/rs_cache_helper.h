// RsCacheHelper: how compiled data refers to other resources, by name.
//
// Writing a handle writes the resource's name as a counted string (u32
// count with the terminator, 0 for none, then the bytes); reading takes a
// name of at most 259 characters and resolves it under the resolver lock
// with the type asked for. One helper serves one row being compiled or
// built (GetHandle).
//
// Threads: one at a time; the resolver lock is taken per resolution.
// Failures: an invalid handle writes the empty name; an empty or unknown
// name reads as -16.
#pragma once

#include "core/types.h"

class EndianStream;
struct RsTypeDescriptor;

class RsCacheHelper {
public:
  explicit RsCacheHelper(s32 handle) : m_handle(handle) {}

  bool WriteReference(EndianStream& stream, s32 handle);
  s32 ReadReference(EndianStream& stream, const RsTypeDescriptor* descriptor);
  // The row being built.
  s32 GetHandle() const { return m_handle; }

private:
  s32 m_handle;
};
