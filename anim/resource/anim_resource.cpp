/*
 * Loads and saves animation resources, each split into a control part, read field by field, and a
 * data part from which a compressed clip is built. On loading, LayoutSegments allocates the data
 * block, Construct wraps both parts as streams, and LoadAnimResource reads clip, tables, play
 * values, loop windows and event text in a fixed order up to an end tag. WriteAnimResource
 * produces the same order, so a change to one side needs the matching change to the other. A
 * failed step destroys the partly filled resource and logs the reason.
 */
#include "anim/resource/anim_resource.h"

#include <cstring>
#include <new>

#include "anim/clip/compressed_clip.h"
#include "anim/clip/uncompressed_clip.h"
#include "anim/resource/anim_compression_params.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "resource/files/file.h"
#include "resource/files/mem_file.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_output_order.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

AnimResourceRsMgr g_animResourceManager;

// The 32-bit record the memory count starts from; a constant, never sizeof.
constexpr u32 kAnimResourceObjectSize = 116;

RsTypeDescriptor g_animResourceDescriptor{"AnimResource",
                                          "Anim",
                                          "Animation Resource",
                                          kAnimResourceObjectSize,
                                          kRSC_Animation,
                                          0x110,
                                          0,
                                          kRSK_Native,
                                          &g_animResourceManager};

// Bit 0 of a handle marks it valid and the row starts at bit 4: 0x35 is valid with row 3, while
// 0x30 is not valid and gives "(unnamed)". The result is never null, so it can go straight into a
// log format.
const char* NameOfHandle(s32 handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const u32 row = u32(handle) >> 4;
  const char* name = (handle & 1) != 0 && table != nullptr && row < table->GetRowCount() ? table->GetResourceName(row)
                                                                                        : nullptr;
  return name != nullptr ? name : "(unnamed)";
}

// Whether `count` records of `size` bytes fit in what the stream holds.
bool Fits(EndianStream& in, u64 count, u64 size) {
  // A negative answer means the length is unknown; the check then passes and the transfer itself
  // has to fail. The product is taken in 64 bits because 0x20000000 records of 8 bytes would wrap
  // to 0 in 32.
  const s64 left = in.GetFile().Remaining();
  return left < 0 || count * size <= u64(left);
}

// Like the other two readers, returns null on success and otherwise a literal with the reason,
// which the caller must not free.
const char* ReadTables(EndianStream& in, AnimResource& r) {
  if (in.Transfer(&r.value, 8) != 8) return "the header is cut short";
  u8 counts[2] = {};
  if (in.Transfer(counts, 2) != 2) return "the header is cut short";
  r.jointCount = counts[0];
  r.morphCount = counts[1];
  const u32 morphAt = AnimResource::MorphTableOffset(r.jointCount);
  // Joint and morph tables share one block. The morph part is rounded up to a multiple of 16: 5
  // channels take 16 bytes, 17 take 32, none take 0.
  const u32 size = morphAt + ((r.morphCount + 15u) & ~15u);
  if (size != 0) {
    // Stored on the resource before it is filled, so the destructor frees it if a later read
    // fails.
    r.tables = static_cast<u8*>(MemAlloc(size, 16, kMEMTAG_AnimData));
    if (r.tables == nullptr) return "no memory for the channel tables";
    std::memset(r.tables, 0, size);
  }
  if (in.Transfer(r.tables, r.jointCount) != r.jointCount ||
      in.Transfer(r.tables + morphAt, r.morphCount) != r.morphCount)
    return "the channel tables are cut short";
  if (in.ReadF32(r.playLength) != 1 || in.ReadF32(r.inverseLength) != 1 || in.Transfer(r.rootMotion, 12) != 12 ||
      in.ReadF32(r.fourthValue) != 1 || in.ReadF32(r.turnRate) != 1)
    return "the play values are cut short";
  return nullptr;
}

const char* ReadWindows(EndianStream& in, AnimResource& r) {
  u32 count = 0;
  if (in.ReadU32(count) != 1) return "the loop windows are cut short";
  // Tested before SetCount, so that a damaged count does not lead to a huge allocation when the
  // stream knows its length.
  if (!Fits(in, count, sizeof(AnimLoopWindow))) return "more loop windows than bytes left";
  r.loopWindows.SetCount(count, true);
  if (r.loopWindows.Count() != count) return "no memory for the loop windows";
  const u32 bytes = count * u32(sizeof(AnimLoopWindow));
  if (count != 0 && in.Transfer(r.loopWindows.Data(), bytes) != bytes) return "the loop windows are cut short";
  return nullptr;
}

const char* ReadEvents(EndianStream& in, AnimResource& r) {
  if (!in.ExpectU32(kAnimEventsTag)) return "no event tag";
  u32 length = 0;
  if (in.ReadU32(length) != 1) return "the event text is cut short";
  if (length == 0) return nullptr;
  if (!Fits(in, length, 1)) return "an event text longer than the bytes left";
  Array<char> text(kMEMTAG_AnimData);
  text.SetCount(length);
  if (text.Count() != length) return "no memory for the event text";
  if (in.Transfer(text.Data(), length) != length) return "the event text is cut short";
  // The text ends at the first zero byte or at the stored length, so a missing terminator is
  // harmless. The writer's empty form, length 1 with a single zero, gives 0 here and so no keys.
  const size_t used = strnlen(text.Data(), length);
  if (used == 0) return nullptr;
  TextInputDataStream input(text.Data(), used);
  // The answer is not used: event text that does not parse leaves the resource loadable, with
  // whatever keys were read.
  ReadEventKeys(input, r.events);
  return nullptr;
}

// Transfer moves raw bytes, so the swap is done by hand, assuming a little-endian machine:
// 0x0102030405060708 goes out starting with 01 when the output is big-endian.
void WriteU64(EndianStream& out, u64 value) {
  if (out.IsBigEndian()) value = __builtin_bswap64(value);
  out.Transfer(&value, 8);
}

}  // namespace

// Also runs on resources whose loading stopped half way, so the clip and the tables may still be
// null.
AnimResource::~AnimResource() {
  delete clip;
  if (tables != nullptr) MemFree(tables);
  DeleteEventKeys(events);
}

RsTypeDescriptor* RsTypeOf<AnimResource>::Descriptor() { return &g_animResourceDescriptor; }

// An uncompressed clip is read wholly from the control stream. For a compressed one the control
// stream advances only past the kind, and the rest comes from the data file. Any other kind gives
// null, which fails the load.
SkeletalAnimation* ReadClip(EndianStream& control, MemFile& dataFile) {
  u32 kind = 0;
  if (control.ReadU32(kind) != 1) return nullptr;
  if (kind == SkeletalAnimation::kKind_Uncompressed) return ReadUncompressedClip(control);
  if (kind == SkeletalAnimation::kKind_Compressed) return CreateCompressedClip(dataFile);
  return nullptr;
}

AnimResource* LoadAnimResource(EndianStream& control, MemFile& dataFile, const char* name) {
  void* memory = MemNew(sizeof(AnimResource), kMEMTAG_AnimData);
  const char* reason = memory == nullptr ? "no memory for the resource" : nullptr;
  AnimResource* r = memory != nullptr ? new (memory) AnimResource : nullptr;
  if (r != nullptr) {
    // Taken before ReadClip, since a compressed clip may take the buffer away from the file.
    r->dataSize = u32(dataFile.GetSize());
    r->clip = ReadClip(control, dataFile);
    if (r->clip == nullptr) reason = "the clip does not read";
  }
  // Each step runs only while no reason is set. That keeps the stream in step, and it also guards
  // the dereference, because a failed allocation sets a reason while r is null.
  if (reason == nullptr) reason = ReadTables(control, *r);
  if (reason == nullptr) reason = ReadWindows(control, *r);
  if (reason == nullptr) reason = ReadEvents(control, *r);
  // Catches a read that drifted out of step with the stored layout even though every single field
  // could be read.
  if (reason == nullptr && !control.ExpectU32(kAnimEndTag)) reason = "no end tag";
  if (reason == nullptr) return r;
  Log::Print(kLOGCHAN_Anim, kLOG_Error, "animation \"%s\" not loaded: %s", name != nullptr ? name : "(unnamed)",
             reason);
  DestroyAnimResource(r);
  return nullptr;
}

// The object was built by placement new in a MemNew block, so the destructor is called explicitly
// and the memory returned separately. Null is accepted, as after a failed allocation in
// LoadAnimResource.
void DestroyAnimResource(AnimResource* resource) {
  if (resource == nullptr) return;
  resource->~AnimResource();
  MemFree(resource);
}

bool WriteAnimResource(const AnimResource& r, EndianStream& control, EndianStream& data) {
  if (r.clip == nullptr) return false;
  r.clip->Write(control, data);
  WriteU64(control, r.value);
  const u8 counts[2] = {r.jointCount, r.morphCount};
  control.Transfer(const_cast<u8*>(counts), 2);
  if (r.jointCount != 0) control.Transfer(r.tables, r.jointCount);
  if (r.morphCount != 0) control.Transfer(const_cast<u8*>(r.GetMorphTable()), r.morphCount);
  control.WriteF32(r.playLength);
  control.WriteF32(r.inverseLength);
  for (f32 v : r.rootMotion) control.WriteF32(v);
  control.WriteF32(r.fourthValue);
  control.WriteF32(r.turnRate);
  control.WriteU32(r.loopWindows.Count());
  for (const AnimLoopWindow& w : r.loopWindows) {
    control.WriteF32(w.start);
    control.WriteF32(w.end);
  }
  control.WriteU32(kAnimEventsTag);
  TextOutputDataStream text;
  WriteEventKeys(text, r.events.Count(), r.events.Data());
  if (text.GetLength() == 0) {
    // The empty text: one byte, its terminator.
    char zero = 0;
    control.WriteU32(1);
    control.Transfer(&zero, 1);
  } else {
    // ReadEvents expects a 32-bit length followed by that many bytes, so this call has to produce
    // that form.
    control.WriteString(text.GetText());
  }
  control.WriteU32(kAnimEndTag);
  // The individual writes go unchecked; the error state of both files is asked once, here.
  return !control.GetFile().HasError() && !data.GetFile().HasError();
}

void* AnimResourceRsMgr::CreateObject(const RsTypeDescriptor*) {
  void* memory = MemNew(sizeof(AnimResource), kMEMTAG_AnimData);
  return memory != nullptr ? new (memory) AnimResource : nullptr;
}

void AnimResourceRsMgr::DestroyObject(const RsTypeDescriptor*, void* object) {
  DestroyAnimResource(static_cast<AnimResource*>(object));
}

void* AnimResourceRsMgr::Construct(RsCacheHelper& helper, const RsTypeDescriptor*, const u8*, MemFile* extraFile,
                                   Array<MemFile*>& mainFiles, File*) {
  MemFile* piece = mainFiles.IsEmpty() ? nullptr : mainFiles[0];
  // The size must be read before ReleaseBuffer gives the block away. Only the first main file is
  // used.
  const u32 size = piece != nullptr ? u32(piece->GetSize()) : 0;
  u8* block = piece != nullptr ? piece->ReleaseBuffer() : nullptr;
  // The block is LayoutSegments' own, spare bytes included. The data part
  // owns it from here: a compressed clip keeps it, the file frees it
  // otherwise.
  MemFile data("data", block, size, block != nullptr ? size + kAnimDataSpareBytes : 0, block != nullptr, false);
  // The control part starts at the file's current position, not at its beginning: size 100 and
  // position 20 leave 80 bytes from offset 20. With nothing left the reader is empty, and the load
  // fails at the clip kind.
  const s64 start = extraFile != nullptr ? extraFile->Tell() : 0;
  const s64 length = extraFile != nullptr ? extraFile->GetSize() - start : 0;
  MemReader reader(extraFile != nullptr && length > 0 ? extraFile->GetBuffer() + start : nullptr,
                   length > 0 ? s32(length) : 0);
  // Read as little-endian. The readers take the 64-bit value, root motion and loop windows as raw
  // bytes, so the stored order has to match the machine's.
  EndianStream control(reader, false);
  return LoadAnimResource(control, data, NameOfHandle(helper.GetHandle()));
}

bool AnimResourceRsMgr::Write(RsCacheHelper&, const RsTypeDescriptor*, const RsMungeParams*, void* object, u8*,
                              File* extraFile, File* mainFile) {
  if (object == nullptr || extraFile == nullptr || mainFile == nullptr) return false;
  // Both parts are built in memory first, so a resource that fails to serialise leaves the output
  // files untouched.
  Array<u8> controlBytes(kMEMTAG_AnimData);
  Array<u8> dataBytes(kMEMTAG_AnimData);
  ArrayWriter controlWriter(controlBytes);
  ArrayWriter dataWriter(dataBytes);
  const bool bigEndian = Rs_IsBigEndianOutput();
  EndianStream control(controlWriter, bigEndian);
  EndianStream data(dataWriter, bigEndian);
  if (!WriteAnimResource(*static_cast<const AnimResource*>(object), control, data)) return false;
  return extraFile->Write(controlBytes.Data(), controlBytes.Count()) == s32(controlBytes.Count()) &&
         mainFile->Write(dataBytes.Data(), dataBytes.Count()) == s32(dataBytes.Count());
}

void AnimResourceRsMgr::LayoutSegments(const u8*, u32 mainSize, Array<RsLoadSegment>& segments) {
  void* block = MemAlloc(mainSize + kAnimDataSpareBytes, 16, kMEMTAG_AnimData);
  if (block == nullptr) {
    CallOutOfMemoryHandler();
    return;
  }
  // The zeroed spare bytes follow the loaded data and are not counted in the segment's length;
  // Construct adds them back as buffer capacity.
  std::memset(static_cast<u8*>(block) + mainSize, 0, kAnimDataSpareBytes);
  segments.PushBack(RsLoadSegment{static_cast<u8*>(block), 0, mainSize});
}

// Nothing is freed here: Construct hands the block to its data file, and freeing it again would
// release it twice.
void AnimResourceRsMgr::ReleaseSegments(Array<RsLoadSegment>&) {}

void AnimResourceRsMgr::FreeSegments(Array<RsLoadSegment>& segments) {
  for (RsLoadSegment& segment : segments) {
    if (segment.base != nullptr) MemFree(segment.base);
    // Cleared so that a second call passes over the segment.
    segment.base = nullptr;
  }
}

u32 AnimResourceRsMgr::GetMemorySize(const void* object) {
  if (object == nullptr) return 0;
  const AnimResource* r = static_cast<const AnimResource*>(object);
  // With 1000 data bytes, 20 joints, 4 morphs and 2 loop windows this gives 116 + 1000 + 20 + 4 +
  // 16 = 1156. Events and the padding of the tables are not counted.
  return 116 + r->dataSize + r->jointCount + r->morphCount + 8 * r->loopWindows.Count();
}

RsRef<AnimResource> AnimResourceFromName(const char* name) {
  if (name == nullptr || name[0] == '\0') return RsRef<AnimResource>();
  return RsRef<AnimResource>(ResolveResourceIdLocked(name, &g_animResourceDescriptor));
}

// Levels 0 to 3 pick rising urgency, and anything higher counts as 3. For a resource already
// loaded, level 0 has nothing to do, level 1 goes on only if the row is still marked low priority,
// and levels 2 and 3 always pass the request on.
void RequestAnimResource(RsRef<AnimResource> handle, u32 level) {
  static const u32 kPriorities[4] = {kRsPriority_Background, kRsPriority_Default, kRsPriority_Level,
                                     kRsPriority_Blocking};
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return;
  if (level > 3) level = 3;
  if (RsHandle::IsLoaded(handle.Handle())) {
    if (level == 0) return;
    if (level == 1 && (table->GetState(handle.Row()) & kRSROW_LowPriority) == 0) return;
  }
  GetResourceInstance(table, handle.Row(), &g_animResourceDescriptor, kPriorities[level], false, false, false);
}

AnimResource* GetAnimResource(RsRef<AnimResource> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  return static_cast<AnimResource*>(
      GetResourceInstance(table, handle.Row(), &g_animResourceDescriptor, kRsPriority_Blocking, false, true, false));
}

void RegisterAnimResourceType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Event text names its classes, so their types must be known before a clip is read; an unknown
  // class reads as no event. The kinds in RegisterAnimEventKindTypes are not covered by this call.
  RegisterAnimEventTypes();
  AnimCompressionParams::GetStaticType();
  // No attribute list or text functions are given: reading and writing go through the manager
  // named in the descriptor.
  Rs_DescriptorRegistry::Register(&g_animResourceDescriptor, nullptr, nullptr, nullptr);
}
