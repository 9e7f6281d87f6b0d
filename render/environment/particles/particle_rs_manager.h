// ParticleRsManager: the resource manager of ParticleSystemData, and the
// compact binary form in which particle systems ship.
//
// The form is two streams: the entry's extra part (the first: version 0,
// then the shader name as a u32 length with its terminator and the bytes;
// no name is length 1, an entry without text length 0) and its main part
// (the second: the technique between the tags "prtp" 0x70727470 and, at
// the very end, "prtc" 0x70727463, then every value in a fixed order).
// 32-bit values are written through the endian writer, swapped when the
// pack targets the other byte order, curve words swapped one by one;
// single bytes (booleans) never. This platform reads without swapping.
// Curves travel as the size word 112 and their 112-byte block; textures as
// resource names.
//
// Reading is bounded by both streams: a version other than 0, a short
// stream or a missing end tag fails the load (one WARN on the Rsrc channel
// naming the resource) and the half-read object is deleted. A missing
// technique tag keeps the technique's defaults and reads on; a curve whose
// size word is not 112 keeps its default and does not consume a block; a
// shader name longer than 255 characters is cut and its rest skipped.
// The derived values travel with the data and are not computed again.
//
// Ownership: objects are made here (memory tag Particle, 3584 bytes
// reported) and belong to the resource table. Threads: as every manager.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"
#include "resource/types/rs_manager.h"

class ParticleSystemData;
class RsCacheHelper;
class String;

constexpr u32 kParticleVersion = 0;
constexpr u32 kParticleTechniqueTag = 0x70727470u;  // "prtp"
constexpr u32 kParticleEndTag = 0x70727463u;        // "prtc"
constexpr u32 kParticleCurveSize = 112;
// The shader name is read into this many bytes (terminator included).
constexpr u32 kParticleShaderNameBuffer = 256;

class ParticleRsManager : public RsManager {
public:
  // A default ParticleSystemData; null (after the out-of-memory handler)
  // when the allocation fails.
  void* CreateObject(const RsTypeDescriptor* descriptor) override;
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  // The first stream from the extra part, the second from the first main
  // part; null when either is missing or the form does not read.
  void* Construct(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const u8* params, MemFile* extraFile,
                  Array<MemFile*>& mainFiles, File* sourceFile) override;
  bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const RsMungeParams* compileParams,
             void* object, u8* outParams, File* extraFile, File* mainFile) override;
  u32 GetMemorySize(const void* object) override;
};

// The binary form of `data` into the two streams (appended), swapped for a
// big-endian target.
void WriteParticleSystemBinary(const ParticleSystemData& data, bool bigEndian, RsCacheHelper& helper,
                               Array<u8>& first, Array<u8>& second);
// Reads the binary form into `data` (which starts from its defaults).
// False when the form is damaged (see above); `data` is then half-read.
bool ReadParticleSystemBinary(const u8* first, u32 firstSize, const u8* second, u32 secondSize,
                              RsCacheHelper& helper, ParticleSystemData& data);
// A new object read from the binary form, or null (nothing left behind).
ParticleSystemData* LoadParticleSystemBinary(const u8* first, u32 firstSize, const u8* second, u32 secondSize,
                                             RsCacheHelper& helper);

// "spawn count S, average lifetime L, technique T" (%g numbers): how the
// start-up lines and the particle tool describe a system.
String DescribeParticleSystem(const ParticleSystemData& data);

// Registers "ParticleSystemData" ("Prtcl") with its manager, its text
// reader and writer and the particle enums; later calls do nothing.
void RegisterParticleSystemType();
