// CompressedSkeletalAnimation: the clip form the game plays, one
// self-contained image used in place: a 96-byte header, the channel index
// lists, the constant value tables, a block table and frame blocks of
// key-reduced channel data (the layout is in ClipImage below; the tool
// kwanim writes such images).
//
// A time becomes a frame (frame rate × time, at least 0), the frame a block
// (binary search over the first frames, never the terminal entry), and the
// rest a frame g within the block and a fraction (g clamped to the block's
// span with fraction 1). The decoders (clip_decoders.h) turn the block's
// sections into values.
//
// Addresses: the 32-bit block offsets stay in the image; every use adds the
// image address (a 64-bit address does not fit the field), so writing the
// image back needs no undo. A caller that holds a copy of one block (and of
// the start of the block after it) passes it as the block override.
//
// Ownership: the clip owns its image when created from a file that owned
// its buffer (or when it had to copy); otherwise the memory is borrowed and
// must outlive the clip. Every image keeps 64 readable spare bytes after
// its end, since mask windows read whole 64-bit words. Threads: immutable
// once created, sampled from any number of threads. Failures: an image that
// is not sound is refused at creation (null and an ERROR line on the Anim
// channel); sampling has no failure path.
#pragma once

#include "anim/clip/skeletal_animation.h"

class MemFile;

namespace ClipImage {

// Bytes past the end of every image that may be read.
constexpr u32 kSpareBytes = 64;
constexpr u32 kHeaderSize = 96;
constexpr u32 kBlockHeaderSize = 36;
constexpr u32 kMaxSpan = 63;

enum Offset : u32 {
  kDuration = 4,
  kFrameRate = 8,
  kTotalSize = 12,
  kFlags = 14,
  kJointCount = 18,
  kMorphCount = 20,
  kBlockCount = 22,
  kRotationEncoding = 28,
  kScaleEncoding = 29,
  kTranslationEncoding = 30,
  kMorphEncoding = 31,
  kRootRotationSuppressed = 32,
  kRootTranslationSuppressed = 33,
  kChannelCounts = 52,        // 8 u16: constant and animated rotations, scales, translations, morphs
  kBlockPointerTable = 68,    // relative offsets (from the field itself)
  kBlockFrameTable = 72,
  kConstantValues = 76,       // 4 relative offsets: rotations, scales, translations, morphs
  kLists = 96,
};

enum Flag : u8 {
  kFlag_RootTranslation = 0x02,
  kFlag_RootRotation = 0x04,
};

// Channel groups in image order.
enum Group : u32 { kRotation = 0, kScale = 1, kTranslation = 2, kMorph = 3 };

// Block header words (u16), by index.
enum BlockWord : u32 {
  kStartSizes = 0,       // 4 words, then bytes 8 and 9 for the roots
  kMaskSizes = 5,        // 4 words, then bytes 18 and 19 for the roots
  kKeySizes = 10,        // 4 words, then words 14 and 15 for the roots
  kRootRotationKeys = 14,
  kRootTranslationKeys = 15,
  kNextBlock = 16,
  kData = 17,
};

// Entries of a list as stored: rotations padded to 8, scales,
// translations and constant morphs to 4, animated morphs not padded.
u32 PaddedCount(u32 group, bool animated, u32 count);

}  // namespace ClipImage

class CompressedSkeletalAnimation : public SkeletalAnimation {
public:
  ~CompressedSkeletalAnimation() override;

  bool HasRootMotion() const override;
  s32 GetJointChannelCount() const override;
  s32 GetMorphChannelCount() const override;
  f32 GetDuration() const override;
  void SamplePose(JointTransform* pose, f32 time, u32 jointCount) const override;
  void SampleMorphWeights(f32* weights, f32 time, u32 morphCount) const override;
  JointTransform& GetRootMotionDelta(JointTransform& out, f32 fromTime, f32 toTime, s32 loops) const override;
  // Aligned to 16 bytes below a stored size of 128, else 128; always true.
  bool GetDataRegion(AnimDataRegion& out) const override;
  bool ReservedQuery() const override { return false; }
  // The kind word 1 on the control writer, the image bytes unchanged on the
  // data writer.
  void Write(EndianStream& controlWriter, EndianStream& dataWriter) const override;

  const u8* GetImage() const { return m_image; }
  u32 GetImageSize() const { return m_size; }

private:
  friend CompressedSkeletalAnimation* CreateCompressedClip(u8* image, u32 size, void* ownedBlock);
  CompressedSkeletalAnimation() : SkeletalAnimation(kKind_Compressed) {}

  const u8* m_image = nullptr;
  u32 m_size = 0;
  void* m_block = nullptr;  // freed with the clip; null when borrowed
};

// Null and the reason when the image of `size` bytes is not one the
// sampler can use safely: at most 96 bytes, shorter than its stored size,
// or a table, list or block outside the stored size, lists out of order,
// counts that disagree, a span above 63 or an unknown encoding.
bool CheckCompressedImage(const u8* image, u32 size, const char** reason);

// The bytes of the file from its position to its end as the image.
CompressedSkeletalAnimation* CreateCompressedClip(MemFile& dataFile);
// Over `size` bytes at `image` (followed by 64 readable spare bytes);
// `ownedBlock`, when given, is freed with the clip (and also when the
// image is refused).
CompressedSkeletalAnimation* CreateCompressedClip(u8* image, u32 size, void* ownedBlock);

// The sampler: joints (pose, limit jointCount) and morphs (weights, limit
// morphCount) at `time`; a null output or a zero count turns that part
// off. `blockOverride` replaces the selected block's header.
void SampleCompressed(const u8* header, JointTransform* pose, f32* weights, u8 jointCount, u8 morphCount, f32 time,
                      const u8* blockOverride);
// The root tracks at `time` (identity where the clip has none).
void SampleCompressedRoot(const u8* header, const u8* blockOverride, JointTransform& out, f32 time);
