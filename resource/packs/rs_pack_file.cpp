/*
 * Loads a pack's directory from its header file and then answers lookups by entry index from
 * memory. The constructor derives both paths, lets ReadDirectory decode and check the tables, and
 * opens the data file last; a failure on the way leaves m_data null, which IsValid reports.
 * Reading threads borrow a file through LockHandle and must give it back through UnlockHandle with
 * the same slot. HasHdCopy opens the installed copy on demand, and AdoptPack exchanges the data
 * side of two packs while rows and names stay put.
 */
#include "resource/packs/rs_pack_file.h"

#include <cstring>
#include <utility>

#include "core/memory/memory.h"
#include "core/text/string.h"
#include "resource/files/file.h"
#include "resource/files/file_roots.h"
#include "resource/files/hd_install.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

constexpr u32 kPackHeaderOpenFlags = kFileOpen_Read | kFileOpen_ShareRead;
constexpr u32 kPackDataOpenFlags = kFileOpen_Async | kFileOpen_Read | kFileOpen_ShareRead;          // 0x2C00
constexpr u32 kPackUnalignedOpenFlags = kFileOpen_UnalignedAsyncRead | kFileOpen_Read | kFileOpen_ShareRead;  // 0x4C00

// A read that returns the whole count, whatever kind of file it is.
bool PackReadExact(File* file, void* buffer, u32 count) {
  // An empty read succeeds without touching the file, as for a type name of length 0.
  if (count == 0) return true;
  s32 got = file->Read(buffer, count);
  // Bytes may be counted by Read or by Wait, so the two are added: 88 then 0 and 0 then 88 both
  // make a full header. A negative answer from either call replaces the count.
  if (got >= 0) {
    const s32 more = file->Wait();
    got = more < 0 ? more : got + more;
  }
  return got == s32(count);
}

bool PackSeekExact(File* file, u64 offset) {
  // Larger offsets would turn negative in the s64 that Seek takes.
  if (offset > u64(0x7FFFFFFFFFFFFFFFull)) return false;
  return file->Seek(s64(offset), kFileSeek_Begin) == s64(offset);
}

// A table of `bytes` at `offset` lies inside a header file of `size` bytes;
// checked before anything is allocated for it, so that a garbled count
// cannot ask for gigabytes.
bool PackTableFits(u64 offset, u64 bytes, u64 size) { return offset <= size && bytes <= size - offset; }

}  // namespace

RsPackFile::RsPackFile(const char* path) {
  m_flags.store(kFirstRowMask | kCacheable, std::memory_order_release);
  m_orderId = u32(-1);
  // The locks are set up before the first early return because the destructor deletes them even
  // for a pack that failed to open.
  plat::InitializeCriticalSection(&m_handleLocks[0], 0);
  plat::InitializeCriticalSection(&m_handleLocks[1], 0);
  plat::InitializeCriticalSection(&m_hdCheckLock, 0);
  if (path == nullptr) return;

  char dataPath[kMaxPath];
  if (BuildFilePath(path, dataPath, kFileRoot_Read) == nullptr) return;
  char headerPath[kMaxPath];
  std::memcpy(headerPath, dataPath, sizeof(headerPath));
  const size_t length = std::strlen(headerPath);
  if (length == 0) return;
  // The two paths differ only in their last letter: "Win/Packs/x.~p" becomes "Win/Packs/x.~h".
  headerPath[length - 1] = 'h';

  File* header = File::Open(headerPath, kFileRoot_Absolute, kPackHeaderOpenFlags);
  if (header == nullptr) return;
  SetPath(dataPath);
  if (m_path != nullptr) {
    // The short name ("x.~p") points into m_path and owns nothing, so it is valid only as long as
    // that path; AdoptPack swaps the two together for this reason.
    const char* slash = std::strrchr(m_path, '/');
    m_shortName = slash != nullptr ? slash + 1 : m_path;
  }
  const bool ok = m_path != nullptr && ReadDirectory(header);
  delete header;
  if (!ok) return;
  const u32 flags = (m_header.flags & kPackFlag_Unaligned) != 0 ? kPackUnalignedOpenFlags : kPackDataOpenFlags;
  m_data = File::Open(m_path, kFileRoot_Default, flags);
  m_hdChecked.store(false, std::memory_order_release);
}

RsPackFile::~RsPackFile() {
  MemDelete(m_entries);
  MemDelete(m_names);
  delete m_data;
  delete m_hdCopy;
  plat::DeleteCriticalSection(&m_handleLocks[0]);
  plat::DeleteCriticalSection(&m_handleLocks[1]);
  plat::DeleteCriticalSection(&m_hdCheckLock);
}

// Builds the directory in locals and moves it into the members only after every check has passed,
// so a failed read leaves the pack's members as they were.
bool RsPackFile::ReadDirectory(File* file) {
  u8 raw[kPackHeaderSize];
  if (!PackReadExact(file, raw, kPackHeaderSize)) return false;
  const PackHeader header = DecodePackHeader(raw);
  if (!IsPackHeaderAccepted(header)) return false;
  const s64 fileSize = file->GetSize();
  if (fileSize < 0) return false;
  const u64 size = u64(fileSize);

  // Types: every one must be registered, or the pack cannot be read.
  if (header.typeCount > PackEntry::kMaxTypes) return false;
  if (!PackSeekExact(file, header.typeTableOffset)) return false;
  Array<TypeEntry> types(kMEMTAG_RsrcSystem);
  Array<const RsTypeDescriptor*> descriptors(kMEMTAG_RsrcSystem);
  // At most 128 types get here, which is what the seven bits of PackEntry::TypeIndex can address.
  // The records vary in length, so the table's extent is not known beforehand and each read below
  // checks itself.
  types.SetCount(header.typeCount, true);
  descriptors.SetCount(header.typeCount, true);
  for (u32 t = 0; t < header.typeCount; ++t) {
    types[t] = TypeEntry{};
    descriptors[t] = nullptr;
  }
  for (u32 t = 0; t < header.typeCount; ++t) {
    u8 word[4];
    if (!PackReadExact(file, word, 4)) return false;
    const u32 length = PackLoadU32(word);
    char name[kPackMaxTypeName + 1];
    // Only 63 characters fit the buffer. For a stored length of 70, 63 bytes are read and the
    // other 7 skipped by the seek below, so that the three words are still read from their right
    // place.
    const u32 take = length < kPackMaxTypeName ? length : kPackMaxTypeName;
    if (!PackReadExact(file, name, take)) return false;
    name[take] = '\0';
    if (length > take) {
      const s64 here = file->Tell();
      if (here < 0 || !PackSeekExact(file, u64(here) + (length - take))) return false;
    }
    u8 words[12];
    if (!PackReadExact(file, words, 12)) return false;
    RsTypeDescriptor* descriptor = Rs_DescriptorRegistry::FindByName(name);
    if (descriptor == nullptr) return false;
    // The descriptor's own string is kept, since the local buffer is reused for the next type.
    types[t].name = descriptor->TypeName;
    for (u32 w = 0; w < 3; ++w) types[t].words[w] = PackLoadU32(words + 4 * w);
    descriptors[t] = descriptor;
  }

  // The directory, checked against the file's size before each table is
  // allocated.
  const u64 entryBytes = u64(header.fileCount) * 16;
  const u64 indexBytes = u64(header.fileCount) * 2;
  const u64 paramBytes = u64(header.paramCount) * 16;
  // The table sizes are 64-bit products: 0x10000001 entries of 16 bytes make 0x100000010, which 32
  // bits would cut to 16 and let through.
  if (!PackTableFits(header.nameBlobOffset, header.nameBlobSize, size) ||
      !PackTableFits(header.fileTableOffset, entryBytes, size) ||
      !PackTableFits(header.indexTableOffset, indexBytes, size) ||
      !PackTableFits(header.paramTableOffset, paramBytes, size)) {
    return false;
  }
  // These three blocks are freed by hand, so from here on a failure clears `ok` and runs on to the
  // common cleanup instead of returning.
  char* names = nullptr;
  u8* entryRaw = nullptr;
  PackEntry* entries = nullptr;
  Array<u8> indexRaw(kMEMTAG_Container);
  Array<u8> paramRaw(kMEMTAG_Container);
  bool ok = true;
  // A blob of size 0 leaves `names` null. That passes only for a pack without entries, because the
  // name check below refuses every offset when the size is 0.
  if (header.nameBlobSize != 0) {
    names = static_cast<char*>(MemNew(header.nameBlobSize, kMEMTAG_RsrcPaths));
    ok = names != nullptr && PackSeekExact(file, header.nameBlobOffset) &&
         PackReadExact(file, names, header.nameBlobSize);
  }
  if (ok && header.fileCount != 0) {
    entryRaw = static_cast<u8*>(MemNew(size_t(entryBytes), kMEMTAG_RsrcSystem));
    entries = static_cast<PackEntry*>(MemNew(size_t(header.fileCount) * sizeof(PackEntry), kMEMTAG_RsrcSystem));
    ok = entryRaw != nullptr && entries != nullptr && PackSeekExact(file, header.fileTableOffset) &&
         PackReadExact(file, entryRaw, u32(entryBytes));
    if (ok) {
      indexRaw.SetCount(u32(indexBytes), true);
      ok = PackSeekExact(file, header.indexTableOffset) && PackReadExact(file, indexRaw.Data(), u32(indexBytes));
    }
  }
  if (ok && header.paramCount != 0) {
    paramRaw.SetCount(u32(paramBytes), true);
    ok = PackSeekExact(file, header.paramTableOffset) && PackReadExact(file, paramRaw.Data(), u32(paramBytes));
  }

  Array<u16> paramIndex(kMEMTAG_Container);
  Array<PackParams> params(kMEMTAG_Container);
  if (ok) {
    params.SetCount(header.paramCount, true);
    for (u32 p = 0; p < header.paramCount; ++p)
      for (u32 w = 0; w < 4; ++w) params[p].words[w] = PackLoadU32(paramRaw.Data() + 16 * p + 4 * w);
    paramIndex.SetCount(header.fileCount, true);
    for (u32 i = 0; i < header.fileCount && ok; ++i) {
      // On disk an entry is the sizes word at byte 0, location at 8 and info at 12; each is
      // swapped to native order here, so the raw copy can go afterwards.
      const u8* e = entryRaw + 16 * i;
      entries[i].sizes = PackLoadU64(e);
      entries[i].location = PackLoadU32(e + 8);
      entries[i].info = PackLoadU32(e + 12);
      paramIndex[i] = PackLoadU16(indexRaw.Data() + 2 * i);
      // Every lookup after this trusts the directory: each entry must name
      // a type, a parameter record and a terminated name inside the pack.
      const u32 nameOffset = entries[i].NameOffset();
      // The order matters: the offset must be known to be below the blob size before memchr, or
      // the remaining length would wrap around.
      ok = entries[i].TypeIndex() < header.typeCount && paramIndex[i] < header.paramCount &&
           nameOffset < header.nameBlobSize &&
           std::memchr(names + nameOffset, '\0', header.nameBlobSize - nameOffset) != nullptr;
    }
  }
  MemDelete(entryRaw);
  if (!ok) {
    MemDelete(names);
    MemDelete(entries);
    return false;
  }
  m_header = header;
  MemDelete(m_names);
  MemDelete(m_entries);
  m_names = names;
  m_entries = entries;
  m_types = std::move(types);
  m_descriptors = std::move(descriptors);
  m_paramIndex = std::move(paramIndex);
  m_params = std::move(params);
  return true;
}

// Falls back to the pack's short name for an index past the end, and for every entry once
// DiscardNames has run. Other results point into the name blob and end with it.
const char* RsPackFile::GetName(u32 index) {
  if (m_names == nullptr || index >= m_header.fileCount) return m_shortName;
  return m_names + m_entries[index].NameOffset();
}

void RsPackFile::DiscardNames() {
  MemDelete(m_names);
  m_names = nullptr;
}

// The type index needs no check here, as ReadDirectory refused any entry whose index is past the
// type table.
const RsTypeDescriptor* RsPackFile::GetDescriptor(u32 index) {
  if (m_entries == nullptr || index >= m_header.fileCount) return nullptr;
  return m_descriptors[m_entries[index].TypeIndex()];
}

// Either handle is enough: a pack whose data file did not open becomes valid if HasHdCopy opens an
// installed copy.
bool RsPackFile::IsValid() { return m_path != nullptr && (m_data != nullptr || m_hdCopy != nullptr); }

bool RsPackFile::IsUpToDate(u32, String*) { return false; }

void RsPackFile::DeleteOutputs(u32) {}

u32 RsPackFile::GetCount() { return m_entries != nullptr ? m_header.fileCount : 0; }

// Asks until there is a final answer: 1 opens the copy, 2 settles that there is none, and anything
// else leaves m_hdChecked false so that the next call asks again. After answer 1 a failed open is
// final too.
bool RsPackFile::HasHdCopy() {
  if (!m_hdChecked.load(std::memory_order_acquire)) {
    plat::CriticalSectionLock lock(&m_hdCheckLock);
    // Tested again under the lock, since another thread may have finished the check while this one
    // waited; otherwise the copy could be opened twice.
    if (!m_hdChecked.load(std::memory_order_acquire) && m_path != nullptr) {
      char installed[kMaxPath];
      const int answer = HdInstallManager::Get().LookupInstalled(m_path, installed);
      if (answer == 1) {
        const u32 flags =
            (m_header.flags & kPackFlag_Unaligned) != 0 ? kPackUnalignedOpenFlags : kPackDataOpenFlags;
        File* copy = File::Open(installed, kFileRoot_Absolute, flags);
        // LockHandle reads m_hdCopy under this lock, so it is also written under it. The order is
        // m_hdCheckLock first, then the handle lock.
        plat::CriticalSectionLock handle(&m_handleLocks[1]);
        m_hdCopy = copy;
        m_hdChecked.store(true, std::memory_order_release);
      } else if (answer == 2) {
        m_hdChecked.store(true, std::memory_order_release);
      }
    }
  }
  plat::CriticalSectionLock handle(&m_handleLocks[1]);
  return m_hdCopy != nullptr;
}

// Any nonzero `which` means slot 1. The lock is held even when the returned handle is null, so
// UnlockHandle is due in that case as well.
File* RsPackFile::LockHandle(u32 which, String*) {
  const u32 slot = which != 0 ? 1 : 0;
  plat::EnterCriticalSection(&m_handleLocks[slot]);
  return slot == 0 ? m_data : m_hdCopy;
}

// The file argument is ignored; `which` alone selects the lock to leave.
void RsPackFile::UnlockHandle(File*, u32 which) { plat::LeaveCriticalSection(&m_handleLocks[which != 0 ? 1 : 0]); }

// An index out of range yields zeros, and null outputs are skipped. A location word of 0x8003
// gives offset 0x1000, its low three bits being content class 3.
void RsPackFile::GetLocation(u32 index, u64* offset, u32* storedSize, u32* prefixSize, u32* mainSize) {
  const PackEntry* entry = m_entries != nullptr && index < m_header.fileCount ? &m_entries[index] : nullptr;
  if (offset != nullptr) *offset = entry != nullptr ? entry->Offset() : 0;
  if (storedSize != nullptr) *storedSize = entry != nullptr ? entry->StoredSize() : 0;
  if (prefixSize != nullptr) *prefixSize = 0;
  if (mainSize != nullptr) *mainSize = entry != nullptr ? entry->MainSize() : 0;
}

// Entries may share one record through m_paramIndex. A bad index gets a static block of zeros, so
// the result is never null.
const u32* RsPackFile::GetParams(u32 index) const {
  static const u32 kNoParams[4] = {};
  if (m_entries == nullptr || index >= m_header.fileCount) return kNoParams;
  return m_params[m_paramIndex[index]].words;
}

// Everything comes from the directory; the header bytes, descriptor and sizes passed in are not
// used. False only for an index out of range or a null `info`.
bool RsPackFile::GetReadInfo(const u8*, const RsTypeDescriptor*, u32 index, ReadInfo* info, u32, u32, u32,
                             String*) {
  if (m_entries == nullptr || index >= m_header.fileCount || info == nullptr) return false;
  const PackEntry& entry = m_entries[index];
  info->contentClass = entry.ContentClass();
  info->compression = entry.Compression();
  info->mainSize = entry.MainSize();
  info->storedSize = entry.StoredSize();
  info->extraSize = entry.ExtraSize();
  std::memcpy(info->params, GetParams(index), sizeof(info->params));
  return true;
}

bool RsPackFile::Register() {
  // The base goes first because the default sort id is the first row; an own id of -1 means the
  // file has none.
  if (!RsFile::Register()) return false;
  m_orderId = GetFirstRow();
  if (m_data != nullptr) {
    const s32 own = m_data->GetSortId();
    if (own != -1) m_orderId = u32(own);
  }
  return true;
}

bool RsPackFile::AdoptPack(RsPackFile* other) {
  if (other == nullptr || other == this) return false;
  // The counts are compared before the loops, which index both packs with this pack's counts.
  bool same = other->GetCount() == GetCount() && other->m_types.Count() == m_types.Count();
  for (u32 t = 0; same && t < m_types.Count(); ++t) same = other->m_descriptors[t] == m_descriptors[t];
  for (u32 i = 0; same && i < GetCount(); ++i) same = other->m_entries[i].TypeIndex() == m_entries[i].TypeIndex();
  if (!same) {
    delete other;
    return false;
  }
  // The new language's data come with this pack's rows and names.
  other->m_orderId = m_orderId;
  if (other->m_data != nullptr) {
    const s32 own = other->m_data->GetSortId();
    if (own != -1) other->m_orderId = u32(own);
  }
  for (u32 i = 0; i < GetCount(); ++i) {
    PackEntry& theirs = other->m_entries[i];
    // The low 11 bits (compression, type) come from the new entry and the name offset from the old
    // one, because m_names is not swapped. With 0x2810 here and 0x1812 there the result is 0x2812:
    // name offset 5, type 1, compression 1.
    theirs.info = (m_entries[i].info & ~PackEntry::kLowInfoMask) | (theirs.info & PackEntry::kLowInfoMask);
  }
  // After the swaps `other` holds this pack's former entries, handles and path, and deleting it
  // below releases them.
  std::swap(m_entries, other->m_entries);
  std::swap(m_data, other->m_data);
  std::swap(m_hdCopy, other->m_hdCopy);
  const bool checked = m_hdChecked.load(std::memory_order_acquire);
  m_hdChecked.store(other->m_hdChecked.load(std::memory_order_acquire), std::memory_order_release);
  other->m_hdChecked.store(checked, std::memory_order_release);
  std::swap(m_path, other->m_path);
  std::swap(m_shortName, other->m_shortName);
  m_header.dataWord0 = other->m_header.dataWord0;
  m_header.dataWord1 = other->m_header.dataWord1;
  m_orderId = other->m_orderId;
  delete other;
  return true;
}
