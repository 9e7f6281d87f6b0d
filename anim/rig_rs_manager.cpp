/*
 * Moves rigs between their compiled form and memory. On loading, Construct takes the data block
 * from the main part and ReadRig parses the header, checks it against the block and only then
 * points a new Rig into that block, so nothing is copied out of the sections. Writing runs the
 * other way: WriteRig lays out the block first, because the header records its offsets and size,
 * and Write sends the two arrays to their files. Checks report a failure as a reason string, null
 * meaning success, which ReadRig logs in one place. The accessors of a loaded rig depend on these
 * checks having passed.
 */
#include "anim/rig_rs_manager.h"

#include <cstring>
#include <new>

#include "anim/rig.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "resource/files/file.h"
#include "resource/files/mem_file.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_output_order.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

RigRsManager g_rigManager;

// The 32-bit rig record: a constant, never sizeof (see the descriptor).
constexpr u32 kRigObjectSize = 112;

// The descriptor holds the manager's address, so both live at namespace scope for the whole run.
RsTypeDescriptor g_rigDescriptor{"Rig",        "Rig", "Rig Resource", kRigObjectSize, 0x4, 0x110, 0, kRSK_Native,
                                 &g_rigManager};

// The order is that of the offset words in the header: ReadHeaderFields fills the array and
// WriteRig writes it by plain iteration, so moving an enumerator changes the format. kSEC_End is
// where the matrices stop, not a section of its own.
enum RigSection : u32 {
  kSEC_Names,
  kSEC_Joints,
  kSEC_Parents,
  kSEC_Pairs,
  kSEC_Morphs,
  kSEC_BindPose,
  kSEC_InverseBind,
  kSEC_End,
  kSEC_Count,
};

// The fields of the header before the extra-table word.
struct RigHeader {
  u64 sourceValue = 0;
  u32 namePoolSize = 0;
  u32 jointCount = 0;
  u32 pairCount = 0;
  u32 morphCount = 0;
  u32 levelCount = 0;
  u8 levels[kRigMaxLevels] = {};
  // Elements 3 and 7 are padding: written as 0 and ignored when the bounds are made.
  f32 box[8] = {};
  u32 offsets[kSEC_Count] = {};
};

// Reading field by field keeps struct padding out of the format. Transfer answers in bytes and
// ReadU32 and ReadF32 in values, hence the different comparisons. These fields take 100 bytes;
// with the version before and the extra-table word after, that makes the 108 of
// kRigHeaderFixedSize.
bool ReadHeaderFields(EndianStream& in, RigHeader& h) {
  if (in.Transfer(&h.sourceValue, 8) != 8) return false;
  u32* counts[5] = {&h.namePoolSize, &h.jointCount, &h.pairCount, &h.morphCount, &h.levelCount};
  for (u32* count : counts)
    if (in.ReadU32(*count) != 1) return false;
  if (in.Transfer(h.levels, kRigMaxLevels) != kRigMaxLevels) return false;
  for (f32& value : h.box)
    if (in.ReadF32(value) != 1) return false;
  for (u32& offset : h.offsets)
    if (in.ReadU32(offset) != 1) return false;
  return true;
}

// The sum is 64-bit so that it cannot wrap: offset 0xFFFFFFF0 plus 32 bytes gives 0x100000010 and
// is refused, where 32 bits would give 0x10. The alignment is relative to the block start, so it
// holds in memory only because the block itself is 16-byte aligned.
bool SectionInside(const RigHeader& h, RigSection section, u64 bytes, u32 alignment, u32 blockSize) {
  const u64 offset = h.offsets[section];
  return offset % alignment == 0 && offset + bytes <= blockSize;
}

// The offset is compared first because `poolSize - offset` would wrap for a larger one. Finding a
// zero byte before the pool's end lets the name be used as a C string.
bool NameInsidePool(const u8* pool, u32 poolSize, u32 offset) {
  return offset < poolSize && std::memchr(pool + offset, 0, poolSize - offset) != nullptr;
}

// Reads the table and the pool directly, so it may run only after SectionInside has accepted both.
bool EntryNamesInsidePool(const u8* block, const RigHeader& h, RigSection table, u32 count) {
  const u8* pool = block + h.offsets[kSEC_Names];
  for (u32 i = 0; i < count; ++i) {
    u16 offset = 0;
    std::memcpy(&offset, block + h.offsets[table] + i * kRigEntrySize, 2);
    if (!NameInsidePool(pool, h.namePoolSize, offset)) return false;
  }
  return true;
}

// The first reason the header and block cannot make a rig, or null.
const char* CheckRigLayout(const RigHeader& h, const u8* block, u32 blockSize) {
  // The product is 64-bit because the joint count is still unchecked here. With 3 joints and
  // matrices at 384, the end must be 384 + 192 = 576.
  if (u64(h.jointCount) * 64 + h.offsets[kSEC_InverseBind] != h.offsets[kSEC_End])
    return "the matrix section does not match the joint count";
  if (h.jointCount == 0 || h.jointCount > 255) return "joint count outside 1 to 255";
  if (h.levelCount > kRigMaxLevels) return "more than 8 levels of detail";
  for (u32 i = 0; i < h.levelCount; ++i) {
    if (h.levels[i] > h.jointCount) return "a level animates more joints than the rig has";
    if (i > 0 && h.levels[i] > h.levels[i - 1]) return "a level animates more joints than the one before";
  }
  const u32 j = h.jointCount;
  // Joint and morph tables need no alignment since their entries are copied out by bytes; parents
  // and pairs are used in place as 16-bit values, transforms and matrices as 16-byte aligned ones.
  // The checks below read the block and depend on this one.
  if (!SectionInside(h, kSEC_Names, h.namePoolSize, 1, blockSize) ||
      !SectionInside(h, kSEC_Joints, u64(j) * kRigEntrySize, 1, blockSize) ||
      !SectionInside(h, kSEC_Parents, u64(j) * 2, 2, blockSize) ||
      !SectionInside(h, kSEC_Pairs, u64(h.pairCount) * 4, 2, blockSize) ||
      !SectionInside(h, kSEC_Morphs, u64(h.morphCount) * kRigEntrySize, 1, blockSize) ||
      !SectionInside(h, kSEC_BindPose, u64(j) * sizeof(JointTransform), 16, blockSize) ||
      !SectionInside(h, kSEC_InverseBind, u64(j) * sizeof(mat4), 16, blockSize))
    return "a section lies outside the data block";
  s16 parent = 0;
  for (u32 i = 0; i < j; ++i) {
    std::memcpy(&parent, block + h.offsets[kSEC_Parents] + i * 2, 2);
    // The same parent rule as in the builder: code that walks from a joint to the root gets a
    // smaller index at each step and so must end.
    if (i == 0 ? parent != -1 : (parent < -1 || parent >= s32(i))) return "a parent does not precede its joint";
  }
  if (!EntryNamesInsidePool(block, h, kSEC_Joints, j) || !EntryNamesInsidePool(block, h, kSEC_Morphs, h.morphCount))
    return "a name lies outside the name pool";
  return nullptr;
}

// Reads the extra table after its tag; null reason on success.
const char* ReadExtraTable(EndianStream& in, MemReader& reader, u32 blockSize, RigExtraTable*& table) {
  u32 dataSize = 0;
  f32 value = 0;
  u32 count = 0;
  if (in.ReadU32(dataSize) != 1 || in.ReadF32(value) != 1 || in.ReadU32(count) != 1)
    return "the extra table is cut short";
  if (dataSize > blockSize) return "the extra table names a data size beyond the block";
  // Bounding the count by the bytes left, before allocating, keeps a corrupt count from asking for
  // a huge array and keeps `count * 32` within 32 bits. With 100 bytes left, at most 3 records
  // pass.
  if (u64(count) * 32 > u64(reader.Remaining())) return "the extra table is longer than the header";
  void* memory = MemNew(sizeof(RigExtraTable), kMEMTAG_AnimData);
  if (memory == nullptr) return "no memory for the extra table";
  // The table is handed to the caller before its words are read, so on a later failure here the
  // caller still has to free it.
  table = new (memory) RigExtraTable;
  table->value = value;
  table->words.SetCount(count * 8, true);
  if (table->words.Count() != count * 8) return "no memory for the extra table";
  if (count != 0 && in.Transfer(table->words.Data(), count * 32) != count * 32) return "the extra table is cut short";
  return nullptr;
}

// Undoes a placement new: the destructor releases the word array, then MemFree the object itself.
void FreeExtraTable(RigExtraTable* table) {
  if (table == nullptr) return;
  table->~RigExtraTable();
  MemFree(table);
}

// The layout is checked before the extra table is read, so a header with bad sections is refused
// before anything is allocated. When the word is not the extra tag, the end tag must follow it
// directly.
const char* ReadRigHeader(const u8* header, u32 headerSize, u32 blockSize, const u8* block, RigHeader& h,
                          RigExtraTable*& extra) {
  MemReader reader(header, s32(headerSize));
  EndianStream in(reader, false);
  u32 version = 0;
  if (in.ReadU32(version) != 1) return "fewer than 4 bytes";
  if (version != kRigVersion) return "unknown version";
  if (!ReadHeaderFields(in, h)) return "the header is cut short";
  if (const char* reason = CheckRigLayout(h, block, blockSize)) return reason;
  u32 word = 0;
  if (in.ReadU32(word) != 1) return "the header is cut short";
  if (word == kRigExtraTag) {
    if (const char* reason = ReadExtraTable(in, reader, blockSize, extra)) return reason;
  }
  if (!in.ExpectU32(kRigEndTag)) return "no end tag";
  return nullptr;
}

// Appends values to a byte array, each swapped for a big-endian target.
class BlockWriter {
public:
  BlockWriter(Array<u8>& out, bool bigEndian) : m_out(out), m_bigEndian(bigEndian) {}

  // Copies bytes as they are; swapping is left to the typed writers. A failed append clears `m_ok`
  // for good, so callers can write everything and ask Ok once at the end.
  void Bytes(const void* data, u32 count) {
    if (count == 0) return;
    const u32 before = m_out.Count();
    m_out.Append(static_cast<const u8*>(data), count);
    m_ok = m_ok && m_out.Count() == before + count;
  }
  void U16(u16 value) {
    if (m_bigEndian) value = __builtin_bswap16(value);
    Bytes(&value, 2);
  }
  void U32(u32 value) {
    if (m_bigEndian) value = __builtin_bswap32(value);
    Bytes(&value, 4);
  }
  // The swap works on the bit pattern, since a swapped pattern held as a float might be altered on
  // the way.
  void F32(f32 value) {
    u32 bits;
    std::memcpy(&bits, &value, 4);
    U32(bits);
  }
  void Floats(const f32* values, u32 count) {
    for (u32 i = 0; i < count; ++i) F32(values[i]);
  }
  // Zeros up to the next multiple of `alignment`; the offset reached.
  u32 Align(u32 alignment) {
    // Alignment counts from the start of the array: 10 bytes aligned to 16 gain six zeros. Without
    // the break, a failed append would leave the count unchanged and the loop would never end.
    while (m_out.Count() % alignment != 0) {
      const u8 zero = 0;
      Bytes(&zero, 1);
      if (!m_ok) break;
    }
    return m_out.Count();
  }
  bool Ok() const { return m_ok; }

private:
  Array<u8>& m_out;
  bool m_bigEndian;
  bool m_ok = true;
};

// Each field is swapped at its own width; swapping the 8 bytes as one value would also reverse the
// order of the fields.
void WriteEntries(BlockWriter& w, const u8* table, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    RigTableEntry entry;
    std::memcpy(&entry.nameOffset, table + i * kRigEntrySize, 2);
    std::memcpy(&entry.value, table + i * kRigEntrySize + 2, 2);
    std::memcpy(&entry.hash, table + i * kRigEntrySize + 4, 4);
    w.U16(entry.nameOffset);
    w.U16(entry.value);
    w.U32(entry.hash);
  }
}

// The low bit must be set for a handle to count, and the row is what lies above the low four bits:
// 0x31 gives row 3. The unsigned shift turns a negative handle into a large row, which the row
// count then rules out. The result is never null, so it can go straight into a log line.
const char* RigNameOfHandle(s32 handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const u32 row = u32(handle) >> 4;
  const char* name = (handle & 1) != 0 && table != nullptr && row < table->GetRowCount() ? table->GetResourceName(row)
                                                                                        : nullptr;
  return name != nullptr ? name : "(unnamed)";
}

}  // namespace

RsTypeDescriptor* RsTypeOf<Rig>::Descriptor() { return &g_rigDescriptor; }

// Everything that can fail happens before the rig is constructed, so the block changes owner only
// on success.
Rig* ReadRig(const u8* header, u32 headerSize, u8* block, u32 blockSize, const char* name) {
  RigHeader h;
  RigExtraTable* extra = nullptr;
  // A null block of size 0 goes on to the checks, where the joint table cannot fit into zero
  // bytes, so the block is refused before it is read.
  const char* reason = block == nullptr && blockSize != 0 ? "no data block"
                                                          : ReadRigHeader(header, headerSize, blockSize, block, h, extra);
  void* memory = reason == nullptr ? MemNew(sizeof(Rig), kMEMTAG_AnimRuntime) : nullptr;
  if (reason == nullptr && memory == nullptr) reason = "no memory for the rig";
  if (reason != nullptr) {
    // The extra table may exist even after a failure, for example when the end tag is missing
    // after it.
    FreeExtraTable(extra);
    Log::Print(kLOGCHAN_Anim, kLOG_Error, "rig \"%s\" not loaded: %s", name != nullptr ? name : "(unnamed)", reason);
    return nullptr;
  }
  Rig* rig = new (memory) Rig;
  rig->sourceValue = h.sourceValue;
  // A set `dataBlock` marks the sections as parts of one allocation; DestroyRig decides by it what
  // to free.
  rig->dataBlock = block;
  rig->dataBlockSize = blockSize;
  rig->namePool = reinterpret_cast<const char*>(block + h.offsets[kSEC_Names]);
  rig->namePoolSize = h.namePoolSize;
  rig->jointCount = h.jointCount;
  rig->jointTable = block + h.offsets[kSEC_Joints];
  rig->parents = reinterpret_cast<const s16*>(block + h.offsets[kSEC_Parents]);
  rig->pairCount = h.pairCount;
  rig->pairTable = reinterpret_cast<const u16*>(block + h.offsets[kSEC_Pairs]);
  rig->morphCount = h.morphCount;
  rig->morphTable = block + h.offsets[kSEC_Morphs];
  rig->levelCount = h.levelCount;
  std::memcpy(rig->levelJointCounts, h.levels, kRigMaxLevels);
  rig->inverseBind = reinterpret_cast<const mat4*>(block + h.offsets[kSEC_InverseBind]);
  rig->extra = extra;
  rig->bindPose = reinterpret_cast<const JointTransform*>(block + h.offsets[kSEC_BindPose]);
  rig->bounds = Box3(vec3(h.box[0], h.box[1], h.box[2]), vec3(h.box[4], h.box[5], h.box[6]));
  return rig;
}

// With a data block the sections are interior pointers and must not be freed one by one. Without
// one each section is its own allocation, and null ones are skipped, so empty rigs and those
// BuildRig abandoned halfway can be passed too.
void DestroyRig(Rig* rig) {
  if (rig == nullptr) return;
  FreeExtraTable(rig->extra);
  if (rig->dataBlock != nullptr) {
    MemFree(rig->dataBlock);
  } else {
    // The bind pose block also holds the inverse bind matrices.
    const void* sections[] = {rig->namePool, rig->jointTable, rig->pairTable,
                              rig->parents,  rig->morphTable, rig->bindPose};
    for (const void* section : sections)
      if (section != nullptr) MemFree(const_cast<void*>(section));
  }
  rig->~Rig();
  MemFree(rig);
}

// Lays out the block while noting each offset, then writes the header from them. For 3 joints, a
// 10-byte pool and no pairs or morphs, the joint table starts at 16, the parents at 48, pairs and
// morphs at 64, the bind pose at 128 and the matrices at 384.
bool WriteRig(const Rig& rig, bool bigEndian, Array<u8>& header, Array<u8>& block) {
  header.SetCount(0);
  block.SetCount(0);
  const u32 j = rig.jointCount;
  BlockWriter data(block, bigEndian);
  u32 offsets[kSEC_Count] = {};
  data.Bytes(rig.namePool, rig.namePoolSize);
  offsets[kSEC_Joints] = data.Align(16);
  WriteEntries(data, rig.jointTable, j);
  offsets[kSEC_Parents] = data.Align(16);
  for (u32 i = 0; i < j; ++i) data.U16(u16(rig.parents[i]));
  offsets[kSEC_Pairs] = data.Align(16);
  for (u32 i = 0; i < rig.pairCount * 2; ++i) data.U16(rig.pairTable[i]);
  offsets[kSEC_Morphs] = data.Align(16);
  WriteEntries(data, rig.morphTable, rig.morphCount);
  offsets[kSEC_BindPose] = data.Align(128);
  for (u32 i = 0; i < j; ++i) {
    const JointTransform& t = rig.bindPose[i];
    // Twelve floats make 48 bytes a joint, in the order in which the loaded block is used as a
    // JointTransform.
    data.Floats(t.translation.Data(), 4);
    data.Floats(&t.rotation.x, 4);
    data.Floats(t.scale.Data(), 4);
  }
  offsets[kSEC_InverseBind] = data.Align(128);
  for (u32 i = 0; i < j; ++i) data.Floats(rig.inverseBind[i].Data(), 16);
  // The end is noted before the final padding, as the reader demands exactly 64 bytes a joint; in
  // the example it is 576 and the block then grows to 640.
  offsets[kSEC_End] = block.Count();
  data.Align(128);

  BlockWriter head(header, bigEndian);
  head.U32(kRigVersion);
  u64 source = rig.sourceValue;
  // The source value is swapped as one 64-bit word, since Bytes does not swap.
  if (bigEndian) source = __builtin_bswap64(source);
  head.Bytes(&source, 8);
  head.U32(rig.namePoolSize);
  head.U32(j);
  head.U32(rig.pairCount);
  head.U32(rig.morphCount);
  head.U32(rig.levelCount);
  head.Bytes(rig.levelJointCounts, kRigMaxLevels);
  const f32 box[8] = {rig.bounds.min.x, rig.bounds.min.y, rig.bounds.min.z, 0.0f,
                      rig.bounds.max.x, rig.bounds.max.y, rig.bounds.max.z, 0.0f};
  head.Floats(box, 8);
  for (u32 offset : offsets) head.U32(offset);
  if (rig.extra != nullptr) {
    head.U32(kRigExtraTag);
    // This is the padded block size, so the block must be complete by now; the reader refuses a
    // value larger than the block it was given.
    head.U32(block.Count());
    head.F32(rig.extra->value);
    head.U32(rig.extra->RecordCount());
    for (u32 i = 0; i < rig.extra->RecordCount() * 8; ++i) head.U32(rig.extra->words[i]);
  } else {
    head.U32(0);
  }
  head.U32(kRigEndTag);
  return data.Ok() && head.Ok();
}

void* RigRsManager::CreateObject(const RsTypeDescriptor*) {
  void* memory = MemNew(sizeof(Rig), kMEMTAG_TitleMisc);
  if (memory == nullptr) return nullptr;
  // The sections stay null and the counts zero, which DestroyRig accepts.
  Rig* rig = new (memory) Rig;
  rig->sourceValue = 4;
  return rig;
}

void RigRsManager::DestroyObject(const RsTypeDescriptor*, void* object) { DestroyRig(static_cast<Rig*>(object)); }

void* RigRsManager::Construct(RsCacheHelper& helper, const RsTypeDescriptor*, const u8*, MemFile* extraFile,
                              Array<MemFile*>& mainFiles, File*) {
  MemFile* data = mainFiles.IsEmpty() ? nullptr : mainFiles[0];
  // The buffer leaves the file here, so from now on this method must pass it to a rig or free it.
  u8* block = data != nullptr ? data->ReleaseBuffer() : nullptr;
  const u32 blockSize = data != nullptr ? u32(data->GetSize()) : 0;
  // The header runs from the file's current position to its end, not from byte 0.
  const s64 headerStart = extraFile != nullptr ? extraFile->Tell() : 0;
  const s64 headerSize = extraFile != nullptr ? extraFile->GetSize() - headerStart : 0;
  // Without an extra part the header is null with size 0, and ReadRig fails at the version word.
  const u8* header = extraFile != nullptr && headerSize >= 0 ? extraFile->GetBuffer() + headerStart : nullptr;
  Rig* rig = ReadRig(header, header != nullptr ? u32(headerSize) : 0, block, blockSize,
                     RigNameOfHandle(helper.GetHandle()));
  // ReadRig leaves the block alone on failure, so it would leak without this.
  if (rig == nullptr && block != nullptr) MemFree(block);
  return rig;
}

// Both arrays are finished in memory before either file is touched, so a failed layout writes
// nothing. A short write to the extra file skips the main file.
bool RigRsManager::Write(RsCacheHelper&, const RsTypeDescriptor*, const RsMungeParams*, void* object, u8*,
                         File* extraFile, File* mainFile) {
  if (object == nullptr || extraFile == nullptr || mainFile == nullptr) return false;
  Array<u8> header(kMEMTAG_AnimRuntime);
  Array<u8> block(kMEMTAG_AnimRuntime);
  if (!WriteRig(*static_cast<const Rig*>(object), Rs_IsBigEndianOutput(), header, block)) return false;
  return extraFile->Write(header.Data(), header.Count()) == s32(header.Count()) &&
         mainFile->Write(block.Data(), block.Count()) == s32(block.Count());
}

void RigRsManager::LayoutSegments(const u8*, u32 mainSize, Array<RsLoadSegment>& segments) {
  // An empty main part still gets 16 bytes, so that null means out of memory and nothing else; in
  // that case no segment is added.
  void* block = MemAlloc(mainSize != 0 ? mainSize : 16, 16, kMEMTAG_AnimRuntime);
  if (block == nullptr) {
    CallOutOfMemoryHandler();
    return;
  }
  segments.PushBack(RsLoadSegment{static_cast<u8*>(block), 0, mainSize});
}

void RigRsManager::ReleaseSegments(Array<RsLoadSegment>&) {}

void RigRsManager::FreeSegments(Array<RsLoadSegment>& segments) {
  for (RsLoadSegment& segment : segments) {
    if (segment.base != nullptr) MemFree(segment.base);
    // Clearing the base keeps a second call from freeing the block again.
    segment.base = nullptr;
  }
}

u32 RigRsManager::GetMemorySize(const void* object) {
  if (object == nullptr) return 0;
  const Rig* rig = static_cast<const Rig*>(object);
  // The 122 bytes a joint are 8 for the table entry, 2 for the parent, 48 for the bind pose and 64
  // for the matrix. Three joints with a 10-byte pool and no morphs or pairs give 366 + 10 + 128 =
  // 504.
  return 122 * rig->jointCount + 8 * rig->morphCount + 4 * rig->pairCount + rig->namePoolSize + 128;
}

void RegisterRigType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  Rs_DescriptorRegistry::Register(&g_rigDescriptor, nullptr, nullptr, nullptr);
}
