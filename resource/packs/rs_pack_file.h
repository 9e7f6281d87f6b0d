// RsPackFile: the reader of a pack, many compiled resources in one data
// file ("<name>.~p") with their directory in a header file beside it (the
// same path ending in "~h").
//
// The header file holds an 88-byte big-endian header, then the type table,
// the name blob, the file table (16 bytes an entry), the parameter index
// table (u16 an entry) and the parameter table (16 bytes a record); the
// layout is written out in rs_pack_format.h. Construction reads and checks
// the whole directory once, closes the header file and keeps the data file
// open for the I/O threads: 0x2C00 (asynchronous, share-read), or 0x4C00
// (unaligned asynchronous reader) when header flag bit 0 is set.
//
// A pack whose header file is missing, short or garbled, names a type
// that is not registered, or whose directory points outside its own
// tables (a name offset without a terminator inside the name blob, a type
// or parameter index past its count) is invalid: IsValid is false and no
// data file is open. Nothing is reported here; the caller discards it.
//
// Ownership: the pack owns its tables, its path copy and its file handles.
// Lifetime: made and registered by the mounting code, destroyed by the
// instance table's shutdown (or by the mounting code when invalid).
// Threads: the directory is read-only after construction, so lookups need
// no lock. Each data handle has its lock, held between LockHandle and
// UnlockHandle by the thread reading through it; the installed-copy check
// has its own. AdoptPack runs while no read of either pack is in flight.
#pragma once

#include <atomic>

#include "core/containers/array.h"
#include "core/types.h"
#include "platform/sync.h"
#include "resource/names/rs_file.h"
#include "resource/packs/rs_pack_format.h"

class RsPackFile : public RsFile {
public:
  // One type-table entry: the registered type's name and the three words
  // the writer stored beside it.
  struct TypeEntry {
    const char* name;
    u32 words[3];
  };

  // `path`: the data file's name under the read root ("Win/Packs/x.~p").
  explicit RsPackFile(const char* path);
  ~RsPackFile() override;

  const char* GetName(u32 index) override;
  void DiscardNames() override;
  const RsTypeDescriptor* GetDescriptor(u32 index) override;
  bool IsValid() override;
  bool IsUpToDate(u32 index, String* reason) override;
  void DeleteOutputs(u32 flag) override;
  u32 GetCount() override;
  bool IsMultiResource() override { return true; }
  // Asks the install manager once it is ready; true when an installed copy
  // of the data file is open.
  bool HasHdCopy() override;
  // which 0: the data file, 1: the installed copy (may be null). Holds that
  // handle's lock until UnlockHandle.
  File* LockHandle(u32 which, String* reason) override;
  void UnlockHandle(File* file, u32 which) override;
  // The entry's offset in the data file, its stored size, no prefix and its
  // main size.
  void GetLocation(u32 index, u64* offset, u32* storedSize, u32* prefixSize, u32* mainSize) override;
  // Always true: the directory was checked at open.
  bool GetReadInfo(const u8* header, const RsTypeDescriptor* descriptor, u32 index, ReadInfo* info, u32 size,
                   u32 prefixSize, u32 flags, String* error) override;
  // Rows as the base does; the data file's own sort id, when it has one,
  // replaces the first row as sort id (GetOrderId).
  bool Register() override;

  // Takes over the data of `other`, a pack of the same directory (another
  // language): its file table (keeping this pack's name offsets), its data
  // and installed-copy handles, its path and data words. This pack keeps its
  // names, types, parameters, rows and handles. `other` is destroyed. A
  // pack of another entry count or other entry types is refused (false,
  // `other` destroyed, this pack unchanged).
  bool AdoptPack(RsPackFile* other);

  // The localised pack's reads never enter the asset cache.
  void SetCacheable(bool on) { SetFlag(kCacheable, on); }

  const PackHeader& GetHeader() const { return m_header; }
  const PackEntry& GetEntry(u32 index) const { return m_entries[index]; }
  const char* GetShortName() const { return m_shortName; }
  u32 GetTypeCount() const { return m_types.Count(); }
  const TypeEntry& GetTypeEntry(u32 index) const { return m_types[index]; }
  // The entry's 16 bytes of manager parameters.
  const u32* GetParams(u32 index) const;

private:
  bool ReadDirectory(File* header);
  void ReplaceDataFile(File* data);

  PackHeader m_header{};
  PackEntry* m_entries = nullptr;
  char* m_names = nullptr;
  Array<TypeEntry> m_types{kMEMTAG_RsrcSystem};
  Array<const RsTypeDescriptor*> m_descriptors{kMEMTAG_RsrcSystem};
  Array<u16> m_paramIndex{kMEMTAG_Container};
  Array<PackParams> m_params{kMEMTAG_Container};
  const char* m_shortName = "";
  plat::CriticalSection m_handleLocks[2];
  plat::CriticalSection m_hdCheckLock;
  File* m_data = nullptr;
  File* m_hdCopy = nullptr;
  std::atomic<bool> m_hdChecked{false};
};
