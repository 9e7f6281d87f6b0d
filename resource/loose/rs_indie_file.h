// RsIndieFile: one loose file loaded as it is (no header, no compression),
// for the types whose names keep their path (descriptor flag 0x400).
//
// The file's path is copied at construction; whether it exists is checked
// then and kept (IsValid). Reads open the file under the read root on each
// LockHandle and the matching UnlockHandle destroys it. The read
// description is class 1, stored, main = stored = the size the caller
// learned from the opened file.
// Lifetime and threads as every RsFile (rs_file.h). Failures: LockHandle
// answers null with the reason "Missing" (empty path) or "Error opening".
#pragma once

#include "resource/names/rs_file.h"

class RsIndieFile : public RsFile {
public:
  RsIndieFile(const RsTypeDescriptor* descriptor, const char* path);
  ~RsIndieFile() override;

  const char* GetName(u32 index) override;
  const RsTypeDescriptor* GetDescriptor(u32 index) override;
  bool IsValid() override;
  u32 GetCount() override { return 1; }
  // which 1: open for asynchronous reading (0x2800), else 0x800.
  File* LockHandle(u32 which, String* reason) override;
  void UnlockHandle(File* file, u32 which) override;
  void GetLocation(u32 index, u64* offset, u32* storedSize, u32* prefixSize, u32* mainSize) override;
  bool GetReadInfo(const u8* header, const RsTypeDescriptor* descriptor, u32 index, ReadInfo* info, u32 size,
                   u32 prefixSize, u32 flags, String* error) override;

private:
  const RsTypeDescriptor* m_descriptor;
  bool m_exists = false;
};
