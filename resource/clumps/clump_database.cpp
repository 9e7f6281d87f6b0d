/*
 * Parses big-endian clump files and merges them into one process-wide database of resource groups.
 * The groups share a single member list, and each definition describes its members as runs, a
 * start index and a length packed in one word. Members are resolved to handles either while
 * merging or later from remembered name and type pairs, by a lookup of their definition or step by
 * step through ResolveSome. Definitions are found by name or, when the clump belongs to a
 * resource, by that resource's handle. The database lock is taken again by nested calls on the
 * same thread, so it has to be re-entrant.
 */
#include "resource/clumps/clump_database.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/containers/hash_table.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/string.h"
#include "platform/sync.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/blob.h"
#include "resource/types/rs_descriptor_registry.h"

namespace {

constexpr u32 kClumpResolvePerCall = 200;
// A run keeps its length in the low 8 bits and its start in the upper 24, so 255 is the longest
// length it can hold.
constexpr u32 kClumpMaxRunLength = 255;

bool IsValidClumpHandle(s32 handle) { return (u32(handle) & 1u) != 0; }

// Lowers ASCII letters and turns backslashes into slashes, so that names differing only in these
// are the same key. Other bytes pass unchanged.
char FoldClumpChar(char c) {
  if (c >= 'A' && c <= 'Z') return char(c - 'A' + 'a');
  if (c == '\\') return '/';
  return c;
}

struct ClumpNameHash {
  u32 operator()(const char* text) const {
    u32 h = 0;
    // Hashes the folded characters because the comparison folds too: names that compare equal must
    // hash equal. "A" and "a" both give 97, and "Ab" gives 97 * 31 + 98 = 3105.
    for (const char* c = text; *c != '\0'; ++c) h = h * 31u + u8(FoldClumpChar(*c));
    return h;
  }
};
struct ClumpNameEqual {
  bool operator()(const char* a, const char* b) const {
    for (;; ++a, ++b) {
      if (FoldClumpChar(*a) != FoldClumpChar(*b)) return false;
      // Both characters matched after folding, so a terminator in one name means that the other
      // ends here as well.
      if (*a == '\0') return true;
    }
  }
};
struct ClumpHandleHash {
  u32 operator()(s32 handle) const { return u32(handle) >> 4; }
};
struct ClumpHandleEqual {
  // Ignores bits 1 to 3 and compares the valid bit and the row. 0x51 and 0x5B differ by 0x0A only,
  // so they are equal, and both hash to row 5; 0x50 and 0x51 differ in bit 0 and are not.
  bool operator()(s32 a, s32 b) const { return ((u32(a) ^ u32(b)) & ~0xEu) == 0; }
};
// Lazy members are compared by identity of their remembered name and type.
struct ClumpPairHash {
  u32 operator()(const RsNamedType& pair) const {
    // Equality here is by pointer, so two copies of the same text would count as different
    // members. Pairs must therefore come from RememberResourceName before they are compared.
    const u64 v = u64(reinterpret_cast<uintptr_t>(pair.name)) * 31u + reinterpret_cast<uintptr_t>(pair.descriptor);
    return u32(v ^ (v >> 32)) * 0x9E3779B1u;
  }
};
struct ClumpPairEqual {
  bool operator()(const RsNamedType& a, const RsNamedType& b) const {
    return a.name == b.name && a.descriptor == b.descriptor;
  }
};

// Holds the shared member list in one of two modes. With pairs empty, the handles were resolved
// while merging; otherwise handles[i] belongs to pairs[i] and stays null until resolved. Entries
// below resolvedCount have been through resolution, though they may still be null. Both tables map
// to positions in definitions, so a definition must not be removed or reordered on its own.
struct ClumpDatabaseState {
  ClumpDatabaseState() { plat::InitializeCriticalSection(&lock); }
  ~ClumpDatabaseState() {
    ClearLocked();
    plat::DeleteCriticalSection(&lock);
  }
  void ClearLocked() {
    for (ClumpDefinition* definition : definitions) {
      // The definitions were constructed by hand inside raw blocks, so the name, the run array and
      // the block are released separately and in this order.
      MemDelete(definition->name);
      definition->~ClumpDefinition();
      MemDelete(definition);
    }
    definitions.Free();
    pairs.Free();
    handles.Free();
    resolvedCount = 0;
    byName.Clear();
    byHandle.Clear();
  }

  plat::CriticalSection lock;
  Array<RsNamedType> pairs{kMEMTAG_RsrcClump};
  Array<s32> handles{kMEMTAG_RsrcClump};
  u32 resolvedCount = 0;
  // Each definition is its own block, so it never moves.
  Array<ClumpDefinition*> definitions{kMEMTAG_RsrcClump};
  HashTable<const char*, u32, ClumpNameHash, ClumpNameEqual> byName{kMEMTAG_RsrcClump};
  HashTable<s32, u32, ClumpHandleHash, ClumpHandleEqual> byHandle{kMEMTAG_RsrcClump};
};

ClumpDatabaseState& ClumpDb() {
  static ClumpDatabaseState state;
  return state;
}

RsClumpSettings g_clumpSettings;
plat::CriticalSection* ClumpSettingsLock() {
  // The lambda runs once, on the first call, so the section is initialized before anyone can enter
  // it.
  static plat::CriticalSection* lock = [] {
    static plat::CriticalSection section;
    plat::InitializeCriticalSection(&section);
    return &section;
  }();
  return lock;
}

// A parsed file: pointers into its bytes, every index checked.
struct ParsedClump {
  const char* name;
  // Kept as bytes because the words may lie at an unaligned offset after variable-length strings;
  // they are read through ReadClumpU32.
  const u8* runs;  // big-endian words
  u32 runCount;
};
struct ParsedDatabase {
  Array<const RsTypeDescriptor*> types{kMEMTAG_RsrcClump};
  Array<const char*> strings{kMEMTAG_RsrcClump};
  Array<RsNamedType> members{kMEMTAG_RsrcClump};
  Array<ParsedClump> clumps{kMEMTAG_RsrcClump};
};

u32 ReadClumpU32(const u8* p) { return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]); }

// Steps through the file with a position that must never pass the size: the checks subtract
// unsigned values, so a position beyond the end would wrap and make every read seem to fit.
class ClumpFileReader {
public:
  ClumpFileReader(const u8* bytes, u32 size) : m_bytes(bytes), m_size(size) {}
  bool U8(u32* out) {
    if (m_size - m_at < 1) return false;
    *out = m_bytes[m_at++];
    return true;
  }
  bool U32(u32* out) {
    if (m_size - m_at < 4) return false;
    *out = ReadClumpU32(m_bytes + m_at);
    m_at += 4;
    return true;
  }
  bool Text(const char** out) {
    // The search covers only the remaining bytes, so a text without a terminator is refused
    // instead of being read past the end. The returned pointer stays inside the file and lives
    // only as long as its bytes.
    const void* end = std::memchr(m_bytes + m_at, 0, m_size - m_at);
    if (end == nullptr) return false;
    *out = reinterpret_cast<const char*>(m_bytes + m_at);
    m_at = u32(static_cast<const u8*>(end) - m_bytes) + 1;
    return true;
  }
  // `count` records of `width` bytes fit in what is left.
  bool Fits(u32 count, u32 width) const { return u64(count) * width <= u64(m_size - m_at); }
  const u8* Here() const { return m_bytes + m_at; }
  // Makes no check of its own, so callers must first prove with Fits, or by the size, that the
  // bytes are there.
  void Skip(u32 count) { m_at += count; }

private:
  const u8* m_bytes;
  u32 m_size;
  u32 m_at = 0;
};

// Fills `out`; the reason for a refusal otherwise.
const char* ParseClumpFile(const u8* bytes, u32 size, ParsedDatabase* out) {
  ClumpFileReader reader(bytes, size);
  // These three leading bytes mark an optional 4-byte prefix, whose fourth byte is skipped unread.
  // Without them the first byte is already the type count.
  if (size >= 3 && bytes[0] == 0x00 && bytes[1] == 0x7E && bytes[2] == 0x6B) {
    if (size < 4) return "a cut prefix";
    reader.Skip(4);
  }
  u32 typeCount = 0;
  if (!reader.U8(&typeCount)) return "no type count";
  for (u32 i = 0; i < typeCount; ++i) {
    const char* name = nullptr;
    if (!reader.Text(&name)) return "a type name runs past the end";
    // An unregistered type keeps its place as a null entry, because members refer to types by
    // position.
    out->types.PushBack(Rs_DescriptorRegistry::FindByName(name));
  }
  u32 stringCount = 0;
  if (!reader.U32(&stringCount)) return "no string count";
  // Each string takes at least its terminator, so a count above the remaining bytes is impossible.
  // Checking this first also keeps a damaged count from driving a huge Reserve.
  if (!reader.Fits(stringCount, 1)) return "more strings than bytes";
  out->strings.Reserve(stringCount);
  for (u32 i = 0; i < stringCount; ++i) {
    const char* text = nullptr;
    if (!reader.Text(&text)) return "a string runs past the end";
    out->strings.PushBack(text);
  }
  u32 memberCount = 0;
  if (!reader.U32(&memberCount)) return "no member count";
  // A member record is a 4-byte string index and a 1-byte type index. This single check covers the
  // whole loop, which then reads without further bounds tests.
  if (!reader.Fits(memberCount, 5)) return "more members than bytes";
  out->members.Reserve(memberCount);
  for (u32 i = 0; i < memberCount; ++i) {
    const u32 string = ReadClumpU32(reader.Here());
    const u32 type = reader.Here()[4];
    reader.Skip(5);
    if (string >= stringCount) return "a member's string index is out of range";
    if (type >= typeCount) return "a member's type index is out of range";
    const RsTypeDescriptor* descriptor = out->types[type];
    // A member of an unknown type never resolves.
    out->members.PushBack(RsNamedType{descriptor != nullptr ? out->strings[string] : nullptr, descriptor});
  }
  u32 clumpCount = 0;
  if (!reader.U32(&clumpCount)) return "no clump count";
  // Each clump needs at least 8 bytes, its name index and its run count; the runs themselves are
  // checked per clump below.
  if (!reader.Fits(clumpCount, 8)) return "more clumps than bytes";
  for (u32 i = 0; i < clumpCount; ++i) {
    u32 name = 0, runCount = 0;
    if (!reader.U32(&name) || !reader.U32(&runCount)) return "a clump runs past the end";
    if (name >= stringCount) return "a clump's name index is out of range";
    if (!reader.Fits(runCount, 4)) return "a clump's runs run past the end";
    const u8* runs = reader.Here();
    for (u32 r = 0; r < runCount; ++r) {
      const u32 run = ReadClumpU32(runs + 4 * r);
      // The end of a run may equal the member count but not exceed it. With 10 members, 0x802
      // (start 8, length 2) ends at 10 and passes, while 0x803 ends at 11 and is refused. The
      // merge indexes its remap table on the strength of this check.
      if (u64(run >> 8) + (run & 0xFFu) > memberCount) return "a run lies outside the member list";
    }
    reader.Skip(4 * runCount);
    out->clumps.PushBack(ParsedClump{out->strings[name], runs, runCount});
  }
  return nullptr;
}

// The extension of a clump name: the text after its last "." when no
// path separator follows; null otherwise.
const char* ClumpNameExtension(const char* name) {
  const char* dot = std::strrchr(name, '.');
  // A separator after the last dot means the dot belongs to a directory: "a.b/c" has no extension,
  // while "a/c.b" gives "b".
  if (dot == nullptr || std::strpbrk(dot, "/\\") != nullptr) return nullptr;
  return dot + 1;
}

// Stores the name pointer without copying it and takes ownership only on success; after a null
// result the caller still has to free it.
ClumpDefinition* NewClumpDefinition(char* name, s32 source, const u32* runs, u32 runCount) {
  void* memory = MemNew(sizeof(ClumpDefinition), kMEMTAG_RsrcClump);
  if (memory == nullptr) return nullptr;
  auto* definition = static_cast<ClumpDefinition*>(memory);
  definition->name = name;
  definition->sourceHandle = source;
  // The block is raw memory, so the array must be constructed in place before anything is appended
  // to it.
  new (&definition->runs) Array<u32>(kMEMTAG_RsrcClump);
  definition->runs.Append(runs, runCount, true);
  u32 count = 0;
  // The member count is the sum of the run lengths: 0x302 and 0x901 give 2 + 1 = 3.
  for (u32 i = 0; i < runCount; ++i) count += runs[i] & 0xFFu;
  definition->memberCount = count & 0xFFFFFFu;
  definition->resolved = 0;
  return definition;
}

ClumpDefinition* AddNamedClumpLocked(ClumpDatabaseState& db, const char* name, const u32* runs, u32 runCount) {
  char* copy = MemStrDup(name, kMEMTAG_RsrcClump);
  ClumpDefinition* definition = copy != nullptr ? NewClumpDefinition(copy, kRsNullHandle, runs, runCount) : nullptr;
  if (definition == nullptr) {
    MemDelete(copy);
    return nullptr;
  }
  // The key is the definition's own copy of the name, which lives as long as the entry. The count
  // is read before the push, so it is the position the definition is about to get.
  db.byName.Set(definition->name, db.definitions.Count());
  db.definitions.PushBack(definition);
  return definition;
}

// Global indices, sorted and each kept once, packed back into runs of
// consecutive indices of at most 255.
void PackClumpRuns(Array<u32>& indices, Array<u32>& runs) {
  // Sorting puts the members in the order of the shared list, so the order in the file is lost. 7,
  // 3, 4, 4, 5 becomes 3, 4, 5, 7 and packs into 0x303 and 0x701.
  std::sort(indices.begin(), indices.end());
  u32* end = std::unique(indices.begin(), indices.end());
  // The array keeps its old length after std::unique, with leftovers behind the end, so only this
  // count may be used below.
  const u32 count = u32(end - indices.begin());
  u32 i = 0;
  while (i < count) {
    const u32 start = indices[i];
    u32 length = 1;
    while (i + length < count && indices[i + length] == start + length && length < kClumpMaxRunLength) ++length;
    // A stretch longer than 255 is split: 300 consecutive indices give runs of 255 and 45.
    runs.PushBack((start << 8) | length);
    i += length;
  }
}

void ResolveClumpMembersUpTo(ClumpDatabaseState& db, u32 end) {
  // With no pairs, the handles were resolved during the merge and nothing is left to do. The mark
  // only moves forward.
  if (db.pairs.IsEmpty() || end <= db.resolvedCount) return;
  const u32 start = db.resolvedCount;
  ResolveResourceIds(db.handles.Data() + start, end - start, db.pairs.Data() + start);
  db.resolvedCount = end;
}

bool MergeClumpFileLocked(ClumpDatabaseState& db, const ParsedDatabase& file) {
  const u32 fileCount = file.members.Count();
  const bool firstDatabase = db.handles.IsEmpty() && db.pairs.IsEmpty();
  const RsClumpSettings settings = GetClumpSettings();
  // The first database chooses the mode from the settings and later files must follow it, since
  // the parallel lists cannot mix resolved entries with remembered ones.
  const bool resolveNow = firstDatabase ? (settings.primeClumps || GetResourceNameSettings().usePackfiles)
                                        : db.pairs.IsEmpty();

  Array<s32> fileHandles(kMEMTAG_RsrcClump);
  Array<RsNamedType> filePairs(kMEMTAG_RsrcClump);
  if (resolveNow) {
    fileHandles.SetCount(fileCount, true);
    if (fileCount != 0) ResolveResourceIds(fileHandles.Data(), fileCount, file.members.Data());
  } else {
    filePairs.SetCount(fileCount, true);
    for (u32 i = 0; i < fileCount; ++i) {
      const RsNamedType& member = file.members[i];
      // Parsed names point into the file's bytes, so the database keeps the pair returned by
      // RememberResourceName instead.
      filePairs[i] = member.name != nullptr ? RememberResourceName(member.descriptor, member.name)
                                            : RsNamedType{nullptr, nullptr};
    }
  }

  Array<u32> remap(kMEMTAG_RsrcClump);
  // The first file's member list is taken over in its own order, duplicates included, so its
  // indices stay true and remap is left empty.
  if (firstDatabase) {
    if (resolveNow) {
      db.handles.Append(fileHandles.Data(), fileCount, true);
      db.resolvedCount = fileCount;
    } else {
      db.pairs.Append(filePairs.Data(), fileCount, true);
      db.handles.SetCount(fileCount, true);
      for (s32& handle : db.handles) handle = kRsNullHandle;
      db.resolvedCount = 0;
    }
  } else {
    remap.SetCount(fileCount, true);
    const u32 existing = resolveNow ? db.handles.Count() : db.pairs.Count();
    if (resolveNow) {
      HashTable<s32, u32> known(kMEMTAG_RsrcClump);
      known.Reserve(existing + fileCount);
      for (u32 i = 0; i < existing; ++i) known.FindOrInsert(db.handles[i], i);
      for (u32 i = 0; i < fileCount; ++i) {
        // Offers the next free position as the value. A handle seen before returns its earlier
        // index; a new one returns exactly the current count and is appended. With 10 entries, a
        // known handle might map to 4 while the first new one maps to 10. The push must follow
        // directly, or the next new handle would get the same position.
        u32* found = known.FindOrInsert(fileHandles[i], db.handles.Count());
        if (found == nullptr) return false;
        if (*found == db.handles.Count()) db.handles.PushBack(fileHandles[i]);
        remap[i] = *found;
      }
      db.resolvedCount = db.handles.Count();
    } else {
      HashTable<RsNamedType, u32, ClumpPairHash, ClumpPairEqual> known(kMEMTAG_RsrcClump);
      known.Reserve(existing + fileCount);
      for (u32 i = 0; i < existing; ++i) known.FindOrInsert(db.pairs[i], i);
      for (u32 i = 0; i < fileCount; ++i) {
        // The same merge keyed by remembered pair, because the handles are not known yet in this
        // mode.
        u32* found = known.FindOrInsert(filePairs[i], db.pairs.Count());
        if (found == nullptr) return false;
        if (*found == db.pairs.Count()) db.pairs.PushBack(filePairs[i]);
        remap[i] = *found;
      }
      const u32 before = db.handles.Count();
      db.handles.SetCount(db.pairs.Count());
      // New slots start as null handles, and resolvedCount stays where it was, so ResolveSome
      // reaches them later.
      for (u32 i = before; i < db.handles.Count(); ++i) db.handles[i] = kRsNullHandle;
    }
  }
  db.handles.Shrink();
  db.pairs.Shrink();

  Array<u32> runs(kMEMTAG_RsrcClump);
  Array<u32> indices(kMEMTAG_RsrcClump);
  for (const ParsedClump& clump : file.clumps) {
    runs.SetCount(0);
    // Without a remap the file's indices are already the shared ones. A later file with no members
    // also lands here, but its runs can only have length 0.
    if (remap.IsEmpty()) {
      for (u32 r = 0; r < clump.runCount; ++r) runs.PushBack(ReadClumpU32(clump.runs + 4 * r));
    } else {
      indices.SetCount(0);
      for (u32 r = 0; r < clump.runCount; ++r) {
        const u32 run = ReadClumpU32(clump.runs + 4 * r);
        // Expands each run and translates it member by member, as neighbours in the file may be
        // far apart in the shared list. Run 0x203 covers 2, 3, 4; if these map to 12, 4, 13 the
        // packed result is 0x401 and 0xC02.
        for (u32 i = run >> 8; i < (run >> 8) + (run & 0xFFu); ++i) indices.PushBack(remap[i]);
      }
      PackClumpRuns(indices, runs);
    }
    const char* extension = clump.name[0] != '\0' ? ClumpNameExtension(clump.name) : nullptr;
    Array<RsTypeDescriptor*> types(kMEMTAG_RsrcClump);
    // An extension that belongs to a registered type makes this the clump of a resource; any other
    // name becomes a plain named clump.
    if (extension != nullptr) FindTypesByExtension(types, extension);
    if (!types.IsEmpty()) {
      // A resource's clump: kept only when the resource exists.
      const s32 handle = ResolveResourceIdLocked(clump.name, types[0]);
      if (!IsValidClumpHandle(handle)) continue;
      // The definition carries no name, so it is reached through byHandle and not through byName.
      ClumpDefinition* definition = NewClumpDefinition(nullptr, handle, runs.Data(), runs.Count());
      if (definition == nullptr) continue;
      db.byHandle.Set(handle, db.definitions.Count());
      db.definitions.PushBack(definition);
    } else {
      AddNamedClumpLocked(db, clump.name, runs.Data(), runs.Count());
    }
  }
  return true;
}

ClumpDefinition* ResolvedClumpDefinition(ClumpDatabaseState& db, const u32* index) {
  if (index == nullptr || *index >= db.definitions.Count()) return nullptr;
  ClumpDefinition* definition = db.definitions[*index];
  // Resolves at lookup time, so a clump made from this definition has its handles ready. The lock
  // is already held by the callers and is entered again inside.
  ClumpDefinition::EnsureResolved(definition);
  return definition;
}

}  // namespace

// --- Definitions --------------------------------------------------------------

s32 ClumpDefinition::GetMember(const ClumpDefinition* definition, u32 index) {
  if (definition == nullptr || index >= definition->memberCount) return kRsNullHandle;
  const ClumpDatabaseState& db = ClumpDb();
  // Walks the runs, taking each length off the index until it falls inside one. For runs 0x302 and
  // 0x901, index 2 passes the first run, becomes 0 and gives shared member 9.
  for (u32 run : definition->runs) {
    const u32 length = run & 0xFFu;
    if (index < length) {
      const u32 member = (run >> 8) + index;
      return member < db.handles.Count() ? db.handles[member] : kRsNullHandle;
    }
    index -= length;
  }
  return kRsNullHandle;
}

bool ClumpDefinition::Contains(const ClumpDefinition* definition, s32 handle) {
  if (definition == nullptr) return false;
  const ClumpDatabaseState& db = ClumpDb();
  for (u32 run : definition->runs) {
    const u32 end = (run >> 8) + (run & 0xFFu);
    // Compares whole handles in a linear scan, so the cost grows with the size of the clump.
    for (u32 i = run >> 8; i < end && i < db.handles.Count(); ++i)
      if (db.handles[i] == handle) return true;
  }
  return false;
}

void ClumpDefinition::EnsureResolved(ClumpDefinition* definition) {
  ClumpDatabaseState& db = ClumpDb();
  plat::CriticalSectionLock lock(&db.lock);
  if (definition->resolved != 0) return;
  if (!db.pairs.IsEmpty()) {
    // Resolves just this definition's runs, wherever they lie in the shared list, without waiting
    // for ResolveSome to get there.
    ResolveResourceIdRuns(definition->runs.Data(), definition->runs.Count(), db.pairs.Data(), db.handles.Data());
    for (u32 run : definition->runs) {
      const u32 start = run >> 8;
      const u32 end = start + (run & 0xFFu);
      // The mark may advance only over a run that touches the resolved front, or unresolved
      // entries in between would be passed over. At 10, a run from 8 to 13 moves it to 13, while a
      // run from 20 to 24 leaves it alone.
      if (start <= db.resolvedCount && end > db.resolvedCount) db.resolvedCount = end;
    }
  }
  // Set even when some members stayed null, so later lookups return early and do not try those
  // again.
  definition->resolved = 1;
}

// --- Database -----------------------------------------------------------------

bool ClumpDatabase::LoadBytes(const u8* bytes, u32 size, const char* sourceName) {
  ParsedDatabase parsed;
  // The file is parsed and checked completely before the lock is taken or the database touched, so
  // a damaged file changes nothing.
  const char* reason = bytes != nullptr ? ParseClumpFile(bytes, size, &parsed) : "no data";
  if (reason != nullptr) {
    Log::Print(kLOGCHAN_Rsrc, kLOG_Error, "Clump database %s is damaged (%s): not loaded",
               sourceName != nullptr ? sourceName : "?", reason);
    return false;
  }
  ClumpDatabaseState& db = ClumpDb();
  plat::CriticalSectionLock lock(&db.lock);
  return MergeClumpFileLocked(db, parsed);
}

bool ClumpDatabase::Load(s32 blobHandle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr || !IsValidClumpHandle(blobHandle)) return false;
  const u32 row = u32(blobHandle) >> 4;
  const RsTypeDescriptor* descriptor = RsTypeOf<Blob>::Descriptor();
  ClumpDatabaseState& db = ClumpDb();
  plat::CriticalSectionLock lock(&db.lock);
  auto* blob = static_cast<Blob*>(table->Lock(row, descriptor));
  const char* name = table->GetResourceName(row);
  bool loaded = false;
  if (blob != nullptr) {
    loaded = LoadBytes(blob->bytes, blob->size, name != nullptr ? name : "(unnamed)");
  } else {
    Log::Print(kLOGCHAN_Rsrc, kLOG_Error, "Clump database %s cannot be read", name != nullptr ? name : "(unnamed)");
  }
  // The parsed data points into the blob's bytes, so the row stays locked until the merge is over.
  // Unlock also runs when Lock gave no blob.
  table->Unlock(row, descriptor);
  return loaded;
}

ClumpDefinition* ClumpDatabase::AddNamedDefinition(const char* name, const u32* runs, u32 runCount) {
  if (name == nullptr) return nullptr;
  ClumpDatabaseState& db = ClumpDb();
  plat::CriticalSectionLock lock(&db.lock);
  return AddNamedClumpLocked(db, name, runs, runCount);
}

ClumpDefinition* ClumpDatabase::FindByName(const char* name) {
  if (name == nullptr) return nullptr;
  ClumpDatabaseState& db = ClumpDb();
  plat::CriticalSectionLock lock(&db.lock);
  return ResolvedClumpDefinition(db, db.byName.Find(name));
}

ClumpDefinition* ClumpDatabase::FindByHandle(s32 handle) {
  if (!IsValidClumpHandle(handle)) return nullptr;
  ClumpDatabaseState& db = ClumpDb();
  plat::CriticalSectionLock lock(&db.lock);
  return ResolvedClumpDefinition(db, db.byHandle.Find(handle));
}

void ClumpDatabase::ResolveSome() {
  ClumpDatabaseState& db = ClumpDb();
  plat::CriticalSectionLock lock(&db.lock);
  const u32 count = db.handles.Count();
  if (db.resolvedCount >= count) return;
  // Bounds the work of one call. With 450 members and 100 resolved, successive calls stop at 300
  // and then at 450.
  const u32 end = count - db.resolvedCount > kClumpResolvePerCall ? db.resolvedCount + kClumpResolvePerCall : count;
  ResolveClumpMembersUpTo(db, end);
}

// Destroys the definitions while a Clump keeps a plain pointer to its own, so clumps made from
// them must be deleted first.
void ClumpDatabase::Clear() {
  ClumpDatabaseState& db = ClumpDb();
  plat::CriticalSectionLock lock(&db.lock);
  db.ClearLocked();
}

u32 ClumpDatabase::GetMemberCount() {
  ClumpDatabaseState& db = ClumpDb();
  plat::CriticalSectionLock lock(&db.lock);
  return db.handles.Count();
}

// Together with GetMemberCount this shows the progress of ResolveSome, which has nothing left to
// do once the two are equal.
u32 ClumpDatabase::GetResolvedCount() {
  ClumpDatabaseState& db = ClumpDb();
  plat::CriticalSectionLock lock(&db.lock);
  return db.resolvedCount;
}

u32 ClumpDatabase::GetDefinitionCount() {
  ClumpDatabaseState& db = ClumpDb();
  plat::CriticalSectionLock lock(&db.lock);
  return db.definitions.Count();
}

ClumpDefinition* ClumpDatabase::GetDefinition(u32 index) {
  ClumpDatabaseState& db = ClumpDb();
  plat::CriticalSectionLock lock(&db.lock);
  // Unlike the Find functions this does not resolve, so the members may still read as null
  // handles.
  return index < db.definitions.Count() ? db.definitions[index] : nullptr;
}

// Runs index into this array. A later merge can reallocate it, so fetch the pointer for each use
// instead of keeping it.
const s32* ClumpDatabase::GetMemberHandles() { return ClumpDb().handles.Data(); }

// --- Settings and loading by name ---------------------------------------------

void SetClumpSettings(const RsClumpSettings& settings) {
  plat::CriticalSectionLock lock(ClumpSettingsLock());
  g_clumpSettings = settings;
}

RsClumpSettings GetClumpSettings() {
  plat::CriticalSectionLock lock(ClumpSettingsLock());
  // Returns a copy made under the lock. Changing one setting takes a get and a set, which are two
  // separate lock periods.
  return g_clumpSettings;
}

bool LoadClumpDatabase(const char* name) {
  const s32 handle = (name != nullptr && name[0] != '\0') ? ResolveBlobId(name) : kRsNullHandle;
  RsClumpSettings settings = GetClumpSettings();
  // Using packfiles turns priming on for good, not just for this load. It happens before the
  // handle check, so it takes effect even when the name gives no blob.
  if (!settings.primeClumps && GetResourceNameSettings().usePackfiles) {
    settings.primeClumps = true;
    SetClumpSettings(settings);
  }
  if (!IsValidClumpHandle(handle)) return false;
  const bool warn = settings.warnOnForbiddenPackfiles;
  // The warning is switched off only around the load, and its old value is kept aside in warn.
  settings.warnOnForbiddenPackfiles = false;
  SetClumpSettings(settings);
  const bool loaded = ClumpDatabase::Load(handle);
  // The settings are read afresh so that other changes made during the load survive; only the
  // warning flag is put back, whether the load succeeded or not.
  settings = GetClumpSettings();
  settings.warnOnForbiddenPackfiles = warn;
  SetClumpSettings(settings);
  return loaded;
}
