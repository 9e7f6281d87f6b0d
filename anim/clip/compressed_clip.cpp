/*
 * Checks a compressed clip image, wraps it in a clip object and samples it in place. Creation runs
 * CheckCompressedImage once; sampling then reads offsets and sizes without testing them, so a new
 * read in the sampler needs a matching test in the checker. A sample goes from time to block and
 * frame (Locate), to the block's section pointers (ReadSections) and the channel lists
 * (ReadLists), and on to the decoders, which write the pose or weights. The image is not modified
 * after creation, so samples share no changing state.
 */
#include "anim/clip/compressed_clip.h"

#include <cstddef>
#include <cstring>

#include "anim/anim_enums.h"
#include "anim/clip/clip_decoders.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "object/stream/endian_stream.h"
#include "platform/unaligned.h"
#include "resource/files/mem_file.h"

namespace ClipImage {
namespace {

u16 U16(const u8* p) { return LoadUnaligned<u16>(p); }
u32 U32(const u8* p) { return LoadUnaligned<u32>(p); }
s32 S32(const u8* p) { return LoadUnaligned<s32>(p); }
f32 F32(const u8* p) { return LoadUnaligned<f32>(p); }

// Where a relative-offset field at `field` points (may lie anywhere).
s64 Relative(const u8* image, u32 field) { return s64(field) + S32(image + field); }

// The largest float below 2^32: frames beyond it clamp there.
constexpr f32 kLastFrame = 4294967040.0f;

// The place of a time in the clip: the block, the whole frame g within it, the block's span and
// the fraction x past g.
struct Position {
  u32 block;
  u32 g;
  u32 span;
  f32 x;
};

Position Locate(const u8* image, f32 time) {
  f32 frame = F32(image + kFrameRate) * time;
  // Written as a negated comparison because a NaN fails every ordered comparison and so lands here
  // as well.
  if (!(frame >= 0)) frame = 0;  // negative, and a NaN rate or time
  // Keeps the conversion to u32 below in range, since converting a larger float, or infinity, is
  // undefined.
  if (frame > kLastFrame) frame = kLastFrame;
  const u8* frames = image + Relative(image, kBlockFrameTable);
  // Index of the terminal entry, which only bounds the search. With two entries there is one real
  // block, so lo stays 0 and no search is needed.
  const u32 hiStart = u32(U16(image + kBlockCount)) - 1;
  u32 lo = 0;
  if (hiStart != 1) {
    const u32 whole = static_cast<u32>(frame);
    u32 hi = hiStart;
    // Block lo starts at or before the frame, and hi is the terminal entry or starts after it. For
    // first frames 0, 16, 40, 50 and frame 20, lo moves to 1, then hi to 2, and block 1 is chosen
    // with 4 frames left over.
    while (lo + 1 != hi) {
      const u32 mid = (lo + hi) / 2;
      if (whole < U16(frames + 4 * mid))
        hi = mid;
      else
        lo = mid;
    }
  }
  Position at;
  at.block = lo;
  at.span = U16(frames + 4 * lo + 2);
  const f32 rel = frame - static_cast<f32>(U16(frames + 4 * lo));
  at.g = static_cast<u32>(rel);
  // In a checked image only the last real block gets here, for times past its end. With g = span
  // and x = 1 the weight in PickKeys becomes exactly 1, so the clip holds its end values.
  if (at.g > at.span) {
    at.g = at.span;
    at.x = 1.0f;
  } else {
    // floor by rounding to nearest through 2^23 (rel is not negative here).
    const f32 big = 8388608.0f;
    // At this size a float has no fraction bits, so the sum rounds: 4.75 becomes 5 and is
    // corrected to 4, leaving x = 0.75. Letting the compiler reassociate floats could fold this to
    // rel and lose the fraction.
    f32 rounded = (rel + big) - big;
    if (rounded > rel) rounded -= 1.0f;
    at.x = rel - rounded;
  }
  return at;
}

// A table entry is 8 bytes, with the block's offset from the image start in its second half.
// ReadSections follows the next-block distance from whichever header is returned, so an override
// must also hold the next block's header and start values at that same distance.
const u8* BlockHeader(const u8* image, u32 block, const u8* blockOverride) {
  if (blockOverride != nullptr) return blockOverride;
  const u8* table = image + Relative(image, kBlockPointerTable);
  return image + U32(table + 8 * block + 4);
}

// Section sizes of one block header: the six starts, masks and keys (four
// groups, root rotation, root translation).
struct Sizes {
  u32 starts[6];
  u32 masks[6];
  u32 keys[6];
};

Sizes ReadSizes(const u8* header) {
  Sizes s;
  for (u32 i = 0; i < 4; ++i) {
    s.starts[i] = U16(header + 2 * (kStartSizes + i));
    s.masks[i] = U16(header + 2 * (kMaskSizes + i));
    s.keys[i] = U16(header + 2 * (kKeySizes + i));
  }
  // The root sections store their start and mask sizes as single bytes in the word after the four
  // group sizes; their key sizes are full words.
  s.starts[4] = header[8];
  s.starts[5] = header[9];
  s.masks[4] = header[18];
  s.masks[5] = header[19];
  s.keys[4] = U16(header + 2 * kRootRotationKeys);
  s.keys[5] = U16(header + 2 * kRootTranslationKeys);
  return s;
}

// Pointers to each section of a block, by group: 0 to 3 are the channel groups, 4 the root
// rotation, 5 the root translation.
struct Sections {
  const u8* starts[6];
  const u8* masks[6];
  const u8* keys[6];
  const u8* ends[6];
};

// Sections have no stored offsets: six starts, six masks and six keys follow each other without
// gaps, so each pointer is the sum of the sizes before it. One wrong size moves everything behind
// it.
Sections ReadSections(const u8* header) {
  Sections out;
  const Sizes s = ReadSizes(header);
  const u8* p = header + U16(header + 2 * kData);
  for (u32 i = 0; i < 6; ++i) out.starts[i] = p, p += s.starts[i];
  for (u32 i = 0; i < 6; ++i) out.masks[i] = p, p += s.masks[i];
  for (u32 i = 0; i < 6; ++i) out.keys[i] = p, p += s.keys[i];
  // A block stores no end values of its own; they are the start values of the following block.
  // That is why the table ends with a terminal entry that supplies starts.
  const u8* next = header + U16(header + 2 * kNextBlock);
  const Sizes n = ReadSizes(next);
  p = next + U16(next + 2 * kData);
  for (u32 i = 0; i < 6; ++i) out.ends[i] = p, p += n.starts[i];
  return out;
}

AnimDecode::Block GroupBlock(const Position& at, const Sections& s, u32 group) {
  return {at.g, at.span, at.x, s.masks[group], s.starts[group], s.keys[group], s.ends[group]};
}

// The stored entries of each list, and where each list starts.
struct Lists {
  u32 entries[8];  // constant groups 0-3, animated groups 0-3
  const u8* at[8];
};

Lists ReadLists(const u8* image) {
  Lists l;
  const u8* p = image + kLists;
  for (u32 i = 0; i < 8; ++i) {
    // Lists are stored as all constant groups, then all animated ones, while the header counts
    // alternate constant and animated within a group. List 5, the animated scales, therefore reads
    // the fourth count, at byte 52 + 6.
    l.entries[i] = PaddedCount(i & 3, i >= 4, U16(image + kChannelCounts + 2 * ((i & 3) * 2 + (i >= 4 ? 1 : 0))));
    l.at[i] = p;
    // Advances by the padded count: 11 constant rotations occupy 16 entries, or 32 bytes.
    p += 2 * l.entries[i];
  }
  return l;
}

u32 Count(const u8* image, u32 group, bool animated) {
  return U16(image + kChannelCounts + 4 * group + (animated ? 2 : 0));
}

// True when [offset, offset + length) lies inside [0, total).
bool Inside(s64 offset, u64 length, u32 total) {
  // The offset is compared first so that the subtraction cannot wrap; adding offset and length
  // instead could overflow. An empty range at exactly total is accepted.
  return offset >= 0 && u64(offset) <= total && length <= total - u64(offset);
}

u32 ValueSize(const u8* image, u32 group) {
  // Relies on the four encoding bytes lying in group order from kRotationEncoding on.
  const u32 encoding = image[kRotationEncoding + group];
  if (group == kRotation) return AnimDecode::RotationValueSize(encoding);
  if (group == kMorph) return AnimDecode::MorphValueSize(encoding);
  return AnimDecode::VectorValueSize(encoding);
}

// The checker and the sampler both ask this function, so a track that is sampled is also one whose
// sections were tested.
bool RootRotationDecoded(const u8* image) {
  return (image[kFlags] & kFlag_RootRotation) != 0 && image[kRootRotationSuppressed] == 0;
}
bool RootTranslationDecoded(const u8* image) {
  return (image[kFlags] & kFlag_RootTranslation) != 0 && image[kRootTranslationSuppressed] == 0;
}

// Uses the same bit position, channel times span, as PickKeys, so the count equals the number of
// keys the decoders step over.
u32 KeysInMasks(const u8* masks, u32 channels, u32 span) {
  u32 keys = 0;
  for (u32 i = 0; i < channels; ++i)
    keys += static_cast<u32>(__builtin_popcountll(AnimDecode::ReadMaskWindow(masks, i * span, span)));
  return keys;
}

// The checks of one real block (span f) at `offset`; the reason on failure.
const char* CheckBlock(const u8* image, u32 total, u32 offset, u32 span, const Lists& lists) {
  const u8* header = image + offset;
  const Sizes s = ReadSizes(header);
  u64 dataSize = 0;
  for (u32 i = 0; i < 6; ++i) dataSize += u64(s.starts[i]) + s.masks[i] + s.keys[i];
  // The offset has passed the header test against a 16-bit total, so adding a 16-bit distance
  // cannot wrap.
  const u32 data = offset + U16(header + 2 * kData);
  if (!Inside(data, dataSize, total)) return "block data outside the image";
  const u32 next = offset + U16(header + 2 * kNextBlock);
  if (!Inside(next, kBlockHeaderSize, total)) return "next block header outside the image";
  const Sizes n = ReadSizes(image + next);
  u64 nextStarts = 0;
  for (u32 i = 0; i < 6; ++i) nextStarts += n.starts[i];
  const u32 nextData = next + U16(image + next + 2 * kData);
  if (!Inside(nextData, nextStarts, total)) return "end values outside the image";
  const Sections sections = ReadSections(header);
  for (u32 group = 0; group < 4; ++group) {
    const u32 channels = lists.entries[4 + group];
    const u32 size = ValueSize(image, group);
    if (channels == 0 || size == 0) continue;
    // Channels here are list entries including padding, since each entry has its own value. Five
    // animated rotations are stored as 8 entries and at 6 bytes each need 48 bytes, both in this
    // block and in the next, which supplies the end values.
    if (s.starts[group] < channels * size || n.starts[group] < channels * size) return "start values too short";
    // Must come before the keys are counted, because counting reads these masks. Eight entries
    // over a span of 30 need 240 bits, or 30 bytes.
    if (u64(s.masks[group]) * 8 < u64(channels) * span) return "key masks too short";
    if (u64(KeysInMasks(sections.masks[group], channels, span)) * size > s.keys[group]) return "keys too short";
  }
  if (RootRotationDecoded(image)) {
    if (s.starts[4] < 16 || n.starts[4] < 16) return "root rotation values too short";
    if (u32(s.masks[4]) * 8 < span) return "root rotation mask too short";
    if (KeysInMasks(sections.masks[4], 1, span) * 16 > s.keys[4]) return "root rotation keys too short";
  }
  if (RootTranslationDecoded(image)) {
    if (s.starts[5] < 12 || n.starts[5] < 12) return "root translation values too short";
    if (u32(s.masks[5]) * 8 < span) return "root translation mask too short";
    const u32 keys = KeysInMasks(sections.masks[5], 1, span);
    // The root translation keys are the last section of the block, and they are bounded by the
    // image end rather than by their stored size.
    if (!Inside(sections.keys[5] - image, u64(keys) * 12, total)) return "root translation keys outside the image";
  }
  return nullptr;
}

}  // namespace

// Rounds up to a whole step: 9 rotations give 16 entries, 5 scales give 8, and 0 stays 0. Checker
// and sampler both rely on it through ReadLists, so a change here moves every list behind the
// first.
u32 PaddedCount(u32 group, bool animated, u32 count) {
  if (animated && group == kMorph) return count;
  const u32 step = group == kRotation ? 8 : 4;
  return (count + step - 1) / step * step;
}

}  // namespace ClipImage

// Runs the tests in a fixed order and stops at the first failure, because each test reads only
// fields and tables that earlier ones have bounded. Moving a test up can make it read outside the
// image. On success the reason is set to null.
bool CheckCompressedImage(const u8* image, u32 size, const char** reason) {
  using namespace ClipImage;
  const char* why = nullptr;
  auto fail = [&](const char* text) {
    why = text;
    return false;
  };
  auto check = [&]() -> bool {
    if (size <= kHeaderSize) return fail("image of 96 bytes or fewer");
    const u32 total = U16(image + kTotalSize);
    // From here on ranges are tested against the stored size, not the size passed in, so bytes
    // behind it are never accepted as data.
    if (size < total) return fail("image shorter than its stored size");
    const u32 blocks = U16(image + kBlockCount);
    if (blocks < 2) return fail("fewer than two block entries");
    // An encoding up to 4 passes even when its group has no decoder; ValueSize is then 0 and the
    // value tests for that group are skipped.
    for (u32 i = 0; i < 4; ++i)
      if (image[kRotationEncoding + i] > 4) return fail("unknown encoding");
    const u32 joints = U16(image + kJointCount);
    const u32 morphs = U16(image + kMorphCount);
    for (u32 group = 0; group < 4; ++group) {
      const u32 limit = group == kMorph ? morphs : joints;
      if (Count(image, group, false) + Count(image, group, true) > limit)
        return fail("channel counts disagree with the clip's");
    }
    const Lists lists = ReadLists(image);
    for (u32 i = 0; i < 8; ++i) {
      // This also refuses a stored size below 96, since even an empty list starts at offset 96.
      if (!Inside(lists.at[i] - image, u64(lists.entries[i]) * 2, total)) return fail("channel list outside the image");
      // The decoders stop at the first index at or above their limit, so an unsorted list would
      // drop the channels behind it. Equal neighbours are allowed, which lets padding repeat an
      // index.
      for (u32 k = 1; k < lists.entries[i]; ++k)
        if (U16(lists.at[i] + 2 * k) < U16(lists.at[i] + 2 * (k - 1))) return fail("channel list not sorted");
    }
    for (u32 group = 0; group < 4; ++group) {
      const u32 size = ValueSize(image, group);
      if (lists.entries[group] == 0 || size == 0) continue;
      if (!Inside(Relative(image, kConstantValues + 4 * group), u64(lists.entries[group]) * size, total))
        return fail("constant values outside the image");
    }
    const s64 pointers = Relative(image, kBlockPointerTable);
    const s64 frames = Relative(image, kBlockFrameTable);
    if (!Inside(pointers, u64(blocks) * 8, total)) return fail("block pointer table outside the image");
    if (!Inside(frames, u64(blocks) * 4, total)) return fail("block frame table outside the image");
    // Locate subtracts the block's first frame and expects a result of 0 or more, which needs a
    // block starting at 0.
    if (U16(image + frames) != 0) return fail("first block does not start at frame 0");
    for (u32 b = 0; b + 1 < blocks; ++b) {
      const u32 first = U16(image + frames + 4 * b);
      const u32 span = U16(image + frames + 4 * b + 2);
      // A span of 64 would exceed both the mask window and the distance table of the decoders.
      if (span > kMaxSpan) return fail("block span above 63 frames");
      // A block starting at 16 with span 23 must be followed by one starting at 40. This keeps g
      // within the span for all but the last block.
      if (U16(image + frames + 4 * (b + 1)) != first + span + 1) return fail("blocks do not follow each other");
    }
    // Includes the terminal entry, whose header is read for the end values. All headers are
    // bounded before CheckBlock reads any of them.
    for (u32 b = 0; b < blocks; ++b)
      if (!Inside(U32(image + pointers + 8 * b + 4), kBlockHeaderSize, total)) return fail("block header outside the image");
    for (u32 b = 0; b + 1 < blocks; ++b) {
      const char* text = CheckBlock(image, total, U32(image + pointers + 8 * b + 4), U16(image + frames + 4 * b + 2), lists);
      if (text != nullptr) return fail(text);
    }
    return true;
  };
  const bool ok = check();
  if (reason != nullptr) *reason = why;
  return ok;
}

// Takes over ownedBlock at once: each failure path frees it, so the caller must not free it after
// a null result. The block is separate from the image pointer because the image may start in the
// middle of it.
CompressedSkeletalAnimation* CreateCompressedClip(u8* image, u32 size, void* ownedBlock) {
  const char* reason = nullptr;
  if (!CheckCompressedImage(image, size, &reason)) {
    Log::Print(kLOGCHAN_Anim, kLOG_Error, "compressed clip refused: %s", reason);
    if (ownedBlock != nullptr) MemFree(ownedBlock);
    return nullptr;
  }
  void* memory = MemNew(sizeof(CompressedSkeletalAnimation), kMEMTAG_AnimData);
  if (memory == nullptr) {
    if (ownedBlock != nullptr) MemFree(ownedBlock);
    return nullptr;
  }
  auto* clip = ::new (memory) CompressedSkeletalAnimation();
  clip->m_image = image;
  clip->m_size = size;
  clip->m_block = ownedBlock;
  return clip;
}

CompressedSkeletalAnimation* CreateCompressedClip(MemFile& dataFile) {
  using namespace ClipImage;
  const u32 position = static_cast<u32>(dataFile.Tell());
  const u32 end = static_cast<u32>(dataFile.GetSize());
  const u32 size = end > position ? end - position : 0;
  // Using the file's buffer in place requires that the spare bytes lie within its capacity.
  if (dataFile.GetCapacity() - end >= kSpareBytes && dataFile.GetBuffer() != nullptr) {
    u8* image = dataFile.GetBuffer() + position;
    // The file keeps its buffer unless the image is taken.
    const char* reason = nullptr;
    // Checked before the buffer is released, so a refused image leaves the file as it was. The
    // call below checks the same bytes again.
    if (!CheckCompressedImage(image, size, &reason)) {
      Log::Print(kLOGCHAN_Anim, kLOG_Error, "compressed clip refused: %s", reason);
      return nullptr;
    }
    // A buffer the file does not own is only borrowed; the null block then keeps the clip from
    // freeing it.
    void* owned = dataFile.OwnsBuffer() ? dataFile.ReleaseBuffer() : nullptr;
    return CreateCompressedClip(image, size, owned);
  }
  // Without room for the spare bytes the image gets a block of its own.
  u8* block = static_cast<u8*>(MemAlloc(size + kSpareBytes, 16, kMEMTAG_AnimData));
  if (block == nullptr) return nullptr;
  // At or past the file's end there is nothing to copy. The empty image is then refused by its
  // size, and the block is freed on that path.
  if (size != 0) std::memcpy(block, dataFile.GetBuffer() + position, size);
  std::memset(block + size, 0, kSpareBytes);
  return CreateCompressedClip(block, size, block);
}

CompressedSkeletalAnimation::~CompressedSkeletalAnimation() {
  if (m_block != nullptr) MemFree(m_block);
}

bool CompressedSkeletalAnimation::HasRootMotion() const {
  using namespace ClipImage;
  // Looks at the flags alone: a clip whose root tracks are suppressed still answers true, while
  // its root samples are identity.
  return (m_image[kFlags] & (kFlag_RootTranslation | kFlag_RootRotation)) != 0;
}
s32 CompressedSkeletalAnimation::GetJointChannelCount() const {
  return ClipImage::U16(m_image + ClipImage::kJointCount);
}
s32 CompressedSkeletalAnimation::GetMorphChannelCount() const {
  return ClipImage::U16(m_image + ClipImage::kMorphCount);
}
f32 CompressedSkeletalAnimation::GetDuration() const { return ClipImage::F32(m_image + ClipImage::kDuration); }

void CompressedSkeletalAnimation::SamplePose(JointTransform* pose, f32 time, u32 jointCount) const {
  // The sampler takes 8-bit counts. Without the clamp 300 joints would wrap to 44; with it the
  // first 255 are sampled.
  SampleCompressed(m_image, pose, nullptr, static_cast<u8>(jointCount > 255 ? 255 : jointCount), 0, time, nullptr);
}

void CompressedSkeletalAnimation::SampleMorphWeights(f32* weights, f32 time, u32 morphCount) const {
  SampleCompressed(m_image, nullptr, weights, 0, static_cast<u8>(morphCount > 255 ? 255 : morphCount), time, nullptr);
}

JointTransform& CompressedSkeletalAnimation::GetRootMotionDelta(JointTransform& out, f32 fromTime, f32 toTime,
                                                                s32 loops) const {
  const u8* image = m_image;
  return RootMotionDelta(out, fromTime, toTime, loops, GetDuration(), [image](f32 t) {
    JointTransform sample;
    SampleCompressedRoot(image, nullptr, sample, t);
    return sample;
  });
}

bool CompressedSkeletalAnimation::GetDataRegion(AnimDataRegion& out) const {
  using namespace ClipImage;
  const u32 stored = U16(m_image + kTotalSize);
  // For a stored size of 200 at an address 48 bytes past a 128-byte boundary, the region starts at
  // that boundary, has offset 48 and length 256. The offset stays below 128 and so fits its byte.
  const uintptr_t alignment = stored < 128 ? 16 : 128;
  const uintptr_t address = reinterpret_cast<uintptr_t>(m_image);
  const uintptr_t start = address & ~(alignment - 1);
  const uintptr_t end = address + stored;
  out.address = m_image - (address - start);
  out.length = static_cast<u32>((end - start + alignment - 1) & ~(alignment - 1));
  out.offset = static_cast<u8>(address - start);
  return true;
}

void CompressedSkeletalAnimation::Write(EndianStream& controlWriter, EndianStream& dataWriter) const {
  controlWriter.WriteU32(kKind_Compressed);
  // The image's offsets were never turned into addresses: it goes out as it is.
  dataWriter.Transfer(const_cast<u8*>(m_image), m_size);
}

// Writes just the slots the channel lists name, up to the limit. Other joints and weights keep
// what the caller put there, so the output has to be filled beforehand, for instance with a
// default pose.
void SampleCompressed(const u8* image, JointTransform* pose, f32* weights, u8 jointCount, u8 morphCount, f32 time,
                      const u8* blockOverride) {
  using namespace ClipImage;
  const bool joints = pose != nullptr && jointCount != 0;
  const bool morphs = weights != nullptr && morphCount != 0;
  if (!joints && !morphs) return;
  const Position at = Locate(image, time);
  const Sections sections = ReadSections(BlockHeader(image, at.block, blockOverride));
  const Lists lists = ReadLists(image);
  // Called only for groups with entries, since the checker does not test the offset of an empty
  // one.
  auto constants = [&](u32 group) { return image + Relative(image, kConstantValues + 4 * group); };
  using namespace AnimDecode;
  if (joints) {
    u8* base = reinterpret_cast<u8*>(pose);
    // The limit is the last index that may be written, not a count. A count of 0 would wrap to the
    // largest u32, which the joints condition rules out.
    const u32 limit = jointCount - 1u;
    const u32 stride = sizeof(JointTransform);
    const Slots rotation{base + offsetof(JointTransform, rotation), stride, lists.at[0], lists.entries[0], limit};
    const Slots animatedRotation{base + offsetof(JointTransform, rotation), stride, lists.at[4], lists.entries[4], limit};
    const u8 rotationEncoding = image[kRotationEncoding];
    if (rotationEncoding == Anim::kACT_None) {
      if (rotation.entries != 0) ConstantRotationNone(rotation, constants(kRotation));
      if (animatedRotation.entries != 0) AnimatedRotationNone(animatedRotation, GroupBlock(at, sections, kRotation));
    } else if (rotationEncoding == Anim::kACT_Smallest3_48) {
      if (rotation.entries != 0) ConstantRotationSmallest3(rotation, constants(kRotation));
      if (animatedRotation.entries != 0)
        AnimatedRotationSmallest3(animatedRotation, GroupBlock(at, sections, kRotation));
    }
    // Scales and translations share the vector decoders and differ in the member they write and in
    // their lists and encoding.
    for (u32 group : {u32(kScale), u32(kTranslation)}) {
      const size_t member = group == kScale ? offsetof(JointTransform, scale) : offsetof(JointTransform, translation);
      const Slots fixed{base + member, stride, lists.at[group], lists.entries[group], limit};
      const Slots animated{base + member, stride, lists.at[4 + group], lists.entries[4 + group], limit};
      const u8 encoding = image[kRotationEncoding + group];
      if (encoding == Anim::kACT_None) {
        if (fixed.entries != 0) ConstantVectorNone(fixed, constants(group));
        if (animated.entries != 0) AnimatedVectorNone(animated, GroupBlock(at, sections, group));
      } else if (encoding == Anim::kACT_Half) {
        if (fixed.entries != 0) ConstantVectorHalf(fixed, constants(group));
        if (animated.entries != 0) AnimatedVectorHalf(animated, GroupBlock(at, sections, group));
      }
    }
  }
  if (morphs) {
    u8* base = reinterpret_cast<u8*>(weights);
    const u32 limit = morphCount - 1u;
    const Slots fixed{base, 4, lists.at[kMorph], lists.entries[kMorph], limit};
    const Slots animated{base, 4, lists.at[4 + kMorph], lists.entries[4 + kMorph], limit};
    const u8 encoding = image[kMorphEncoding];
    if (encoding == Anim::kACT_None) {
      if (fixed.entries != 0) ConstantMorphNone(fixed, constants(kMorph));
      if (animated.entries != 0) AnimatedMorphNone(animated, GroupBlock(at, sections, kMorph));
    } else if (encoding == Anim::kACT_Half) {
      if (fixed.entries != 0) ConstantMorphHalf(fixed, constants(kMorph));
      if (animated.entries != 0) AnimatedMorphHalf(animated, GroupBlock(at, sections, kMorph));
    }
  }
}

void SampleCompressedRoot(const u8* image, const u8* blockOverride, JointTransform& out, f32 time) {
  using namespace ClipImage;
  // Set first so that the early return, and a track that is missing or suppressed, leaves identity
  // values.
  out = JointTransform();
  const bool rotation = RootRotationDecoded(image);
  const bool translation = RootTranslationDecoded(image);
  if (!rotation && !translation) return;
  const Position at = Locate(image, time);
  const Sections sections = ReadSections(BlockHeader(image, at.block, blockOverride));
  // Sections 4 and 5 hold one channel each, so the root decoders read them from bit 0 and key 0
  // without a channel list.
  if (rotation) out.rotation = AnimDecode::RootRotation(GroupBlock(at, sections, 4));
  if (translation) {
    const vec3 t = AnimDecode::RootTranslation(GroupBlock(at, sections, 5));
    out.translation = {t.x, t.y, t.z, 0.0f};
  }
}
