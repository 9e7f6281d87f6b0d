/*
 * Serves a single file on disk as a one-row resource, read exactly as stored. The constructor
 * copies the path and tests for the file once, and the mounting code keeps the object only if that
 * test passed. Each later read opens its own handle from the copied path and gives it back through
 * UnlockHandle.
 */
#include "resource/loose/rs_indie_file.h"

#include <cstring>

#include "core/text/string.h"
#include "resource/files/file.h"
#include "resource/files/file_roots.h"
#include "resource/names/rs_name_resolver.h"

namespace {

constexpr u32 kLooseSize_Unknown = 0xFFFFFFFFu;

}  // namespace

RsIndieFile::RsIndieFile(const RsTypeDescriptor* descriptor, const char* path) : m_descriptor(descriptor) {
  m_flags.store(kFirstRowMask | kCacheable, std::memory_order_release);
  SetPath(path != nullptr ? path : "");
  m_exists = path != nullptr && path[0] != '\0' && FileExists(kFileRoot_Read, path);
}

// Unmounting asks this object for its name and count, so it must happen here, while these
// overrides still answer and before ~RsFile frees m_path.
RsIndieFile::~RsIndieFile() { UnmountResourceFile(this); }

const char* RsIndieFile::GetName(u32) { return m_path != nullptr ? m_path : ""; }

const RsTypeDescriptor* RsIndieFile::GetDescriptor(u32) { return m_descriptor; }

bool RsIndieFile::IsValid() { return m_exists; }

File* RsIndieFile::LockHandle(u32 which, String* reason) {
  if (m_path == nullptr || m_path[0] == '\0') {
    if (reason != nullptr) reason->SetText("Missing");
    return nullptr;
  }
  const u32 flags = which != 0 ? (kFileOpen_Async | kFileOpen_ShareRead) : kFileOpen_ShareRead;
  File* file = File::Open(m_path, kFileRoot_Read, flags);
  if (file == nullptr && reason != nullptr) reason->SetText("Error opening");
  return file;
}

void RsIndieFile::UnlockHandle(File* file, u32) { delete file; }

void RsIndieFile::GetLocation(u32, u64* offset, u32* storedSize, u32* prefixSize, u32* mainSize) {
  if (offset != nullptr) *offset = 0;
  // The size is not known until a handle is open, so both sizes report 0xFFFFFFFF; GetReadInfo
  // takes the real one from its size argument.
  if (storedSize != nullptr) *storedSize = kLooseSize_Unknown;
  if (prefixSize != nullptr) *prefixSize = 0;
  if (mainSize != nullptr) *mainSize = kLooseSize_Unknown;
}

bool RsIndieFile::GetReadInfo(const u8*, const RsTypeDescriptor*, u32, ReadInfo* info, u32 size, u32, u32,
                              String*) {
  if (info == nullptr) return false;
  *info = ReadInfo{};
  info->contentClass = 1;
  info->compression = 1;
  info->mainSize = size;
  info->storedSize = size;
  info->extraSize = 0;
  return true;
}
