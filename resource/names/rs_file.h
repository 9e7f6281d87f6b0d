// RsFile: the base of every resource file (pack, individual loose file,
// asset compiled on demand): the operations through which the instance
// table, the loader and the I/O scheduler reach a file's resources by local
// index (row - the file's first row).
//
// A file is registered once (RsFile::EnsureRegistered): it then owns
// GetCount() consecutive rows of the instance table, each carrying its
// resource's type. The flag word holds the first row (bits 0-28, all ones
// until registered), registered (bit 29), failed (bit 30: a build on demand
// failed, loads are refused) and cacheable (bit 31).
//
// Ownership: files are allocated under tag "Rsrc System" and, once in the
// instance table's file list, destroyed by the table's shutdown; a file
// that failed to open or register is destroyed by whoever made it.
// Threads: the flag word is atomic; everything else is set up before the
// file is shared. Failures: IsValid false, Register false.
#pragma once

#include <atomic>
#include <cstddef>

#include "core/types.h"

template <class T>
class Array;
class File;
class MemFile;
class String;
struct RsTypeDescriptor;

// The read description of one stored resource.
struct ReadInfo {
  u32 contentClass;
  u32 compression;  // 1 stored, 2 zlib, 4 LZF
  u32 mainSize;
  u32 storedSize;
  u32 extraSize;
  u8 params[16];  // the manager's parameters
};

class RsFile {
public:
  enum : u32 {
    kFirstRowMask = 0x1FFFFFFFu,
    kRegistered = 1u << 29,
    kFailed = 1u << 30,
    kCacheable = 1u << 31,
  };

  RsFile() = default;
  virtual ~RsFile();
  RsFile(const RsFile&) = delete;
  RsFile& operator=(const RsFile&) = delete;

  // The resource's name (the file's short name once names are discarded).
  virtual const char* GetName(u32 index) = 0;
  virtual void DiscardNames();
  virtual const RsTypeDescriptor* GetDescriptor(u32 index) = 0;
  // True when the file opened.
  virtual bool IsValid();
  virtual bool IsUpToDate(u32 index, String* reason);
  virtual void DeleteOutputs(u32 flag);
  // Empties the text; false.
  virtual bool GetCompiledPath(String& out);
  virtual void GetCachePath(String& out, const RsTypeDescriptor* descriptor);
  virtual u32 GetCount() = 0;
  // Chooses the I/O queue that reads the file.
  virtual bool HasHdCopy();
  // The file to read from (which: the data file 0 or an installed copy 1
  // for packs; loose files read 1 as "open for asynchronous reading").
  // Null when nothing opens; `reason`, when given, then says why.
  virtual File* LockHandle(u32 which, String* reason);
  virtual void UnlockHandle(File* file, u32 which);
  virtual void GetLocation(u32 index, u64* offset, u32* storedSize, u32* prefixSize, u32* mainSize);
  // Flag bit 0: load anyway; bit 1: the data come from the asset cache.
  virtual bool GetReadInfo(const u8* header, const RsTypeDescriptor* descriptor, u32 index, ReadInfo* info,
                           u32 size, u32 prefixSize, u32 flags, String* error);
  virtual bool Munge(u32 index, const RsTypeDescriptor* descriptor);
  // Builds the resource from its loaded blocks through the type's manager
  // and installs the object in its row; false when none came back.
  virtual bool Construct(u32 index, const RsTypeDescriptor* descriptor, const u8* params, u32 contentClass,
                         MemFile* extraFile, Array<MemFile*>& pieceFiles);
  virtual bool ReloadParams();
  // True for a file that holds many resources by nature (a pack): it
  // enters the mounted-file table whatever its count, so that a pack of one
  // entry keeps the mount order instead of replacing names as a loose file.
  virtual bool IsMultiResource();
  // Takes GetCount() rows (Rs_InstanceMgr::AddFile), stores the first row
  // and writes each row's type index. False when the table refused.
  virtual bool Register();

  // Register once; the answer is kept in the registered bit.
  static bool EnsureRegistered(RsFile* file);

  u32 GetFirstRow() const { return m_flags.load(std::memory_order_acquire) & kFirstRowMask; }
  bool IsRegistered() const { return (m_flags.load(std::memory_order_acquire) & kRegistered) != 0; }
  bool HasFailed() const { return (m_flags.load(std::memory_order_acquire) & kFailed) != 0; }
  bool IsCacheable() const { return (m_flags.load(std::memory_order_acquire) & kCacheable) != 0; }
  const char* GetPath() const { return m_path; }
  u32 GetOrderId() const { return m_orderId; }

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

protected:
  // Replaces the path copy (tag "Rsrc System"); null clears it.
  void SetPath(const char* path);
  void SetFlag(u32 flag, bool on);

  char* m_path = nullptr;
  u32 m_orderId = 0;
  std::atomic<u32> m_flags{kFirstRowMask};
};
