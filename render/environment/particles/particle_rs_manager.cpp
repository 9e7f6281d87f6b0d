/*
 * Moves particle systems between objects and their two-stream binary form, and ties that form to
 * the resource system. Writing runs from the manager's Write through WriteParticleSystemBinary to
 * WriteTechnique and TransferBody; loading runs from Construct through LoadParticleSystemBinary
 * and ReadParticleSystemBinary to ReadTechnique and the same TransferBody. ParticleWriter and
 * ParticleReader share method names so that one template can drive both. The format has no field
 * names or offsets, so both directions must handle the values in exactly the same order.
 * RegisterParticleSystemType makes the descriptor and the text functions known to the registry.
 */
#include "render/environment/particles/particle_rs_manager.h"

#include <bit>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/log/log.h"
#include "core/text/string.h"
#include "core/memory/memory.h"
#include "object/prototype/prototype_resource_hooks.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/object_text.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "render/device/materials/material.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/texture_ref.h"
#include "render/environment/particle_system_data.h"
#include "resource/files/file.h"
#include "resource/files/mem_file.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_output_order.h"
#include "resource/types/rs_type_descriptor.h"

// Data for this platform is little-endian and read as it lies.
static_assert(std::endian::native == std::endian::little, "the particle reader assumes a little-endian host");

namespace {

// Defined ahead of the descriptor, which holds its address; LoadParticleSystemBinary also creates
// and destroys objects through it.
ParticleRsManager g_particleRsManager;

// The size given here is the same kObjectSize that GetMemorySize reports, while CreateObject
// allocates by sizeof.
RsTypeDescriptor g_particleSystemDescriptor{"ParticleSystemData",
                                            "Prtcl",
                                            "Particle System",
                                            ParticleSystemData::kObjectSize,
                                            kRSC_Render,
                                            kRSF_Unloadable | kRSF_Carried200,
                                            0,
                                            kRSK_Native,
                                            &g_particleRsManager};

// --- writing -------------------------------------------------------------------

class ParticleWriter {
public:
  // Keeps a reference, so the stream must outlive the writer.
  ParticleWriter(EndianStream& stream) : m_stream(stream) {}
  void U32(u32 value) { m_stream.WriteU32(value); }
  // The bits go out unchanged: -1 is stored as 0xFFFFFFFF, and ParticleReader::Enum turns it back
  // into -1.
  void S32(s32 value) { m_stream.WriteU32(u32(value)); }
  void F32(f32 value) { m_stream.WriteF32(value); }
  // Goes out as exactly one byte, 0 or 1, with no padding after it, so later 32-bit values need
  // not be aligned in the stream.
  void Byte(bool value) {
    u8 byte = value ? 1 : 0;
    m_stream.Transfer(&byte, 1);
  }
  // Components go out one at a time so that each is swapped as its own 32-bit value; swapping the
  // vector as a block would also reverse x and y.
  void Vec2(const vec2& v) {
    F32(v.x);
    F32(v.y);
  }
  void Vec3(const vec3& v) {
    F32(v.x);
    F32(v.y);
    F32(v.z);
  }
  void Vec4(const vec4& v) {
    F32(v.x);
    F32(v.y);
    F32(v.z);
    F32(v.w);
  }
  // The size word has to come before the block, since ParticleReader::Curve reads the word first
  // to decide whether a block follows.
  void Curve(const AttributeCurve& curve) { AttributeCurve::Write(curve, m_stream); }
  EndianStream& Stream() { return m_stream; }

private:
  EndianStream& m_stream;
};

// Must list the fields in the same order as ReadTechnique, because these two do not share a
// template. The result is 129 bytes: 4 for the tag, 5 for the booleans, 28 for seven enums and 92
// for 23 floats. A field added on one side alone shifts every value after it.
void WriteTechnique(ParticleWriter& w, const ParticleTechniqueProperties& t) {
  w.U32(kParticleTechniqueTag);
  w.Byte(t.Opaque);
  w.Byte(t.EdgeAlpha);
  w.Byte(t.BottomPivot);
  w.Byte(t.NormalMapped);
  w.Byte(t.SoftParticle);
  w.S32(s32(t.BlendMode));
  w.S32(s32(t.BillboardOrientation));
  w.S32(s32(t.RibbonOrientation));
  w.S32(s32(t.LightingNormal));
  w.S32(s32(t.LightingModel));
  w.S32(s32(t.AnimationType));
  w.S32(s32(t.UVDisplacementType));
  w.F32(t.AnimTimeScale);
  w.F32(t.AnimAlphaRampWidth);
  w.Vec2(t.TopDownMixLighting);
  w.Vec2(t.UVDisplacementScrollRate);
  w.Vec2(t.UVDisplacementTileRate);
  w.Vec2(t.UVDisplacementMag);
  w.Vec3(t.DiffuseColor);
  w.Vec3(t.SpecularColor);
  w.Vec4(t.UserVec);
  w.F32(t.SceneImageStrength);
  w.F32(t.LightBloomStrength);
  w.F32(t.InkBloomStrength);
}

// --- reading -------------------------------------------------------------------

// Every value read through here; a short read marks the whole read as
// failed and leaves the target as it was.
class ParticleReader {
public:
  explicit ParticleReader(EndianStream& stream) : m_stream(stream) {}

  // Failure is sticky: m_ok is never set back to true, so callers can read a long run of values
  // and ask once at the end. The file's own error flag is checked too.
  bool Ok() const { return m_ok && !m_stream.GetFile().HasError(); }
  void U32(u32& value) {
    u32 read = 0;
    if (m_stream.ReadU32(read) == 1)
      value = read;
    else
      m_ok = false;
  }
  template <class E>
  void Enum(E& value) {
    // Tests m_ok and not just this read, so after an earlier failure the enum keeps its value even
    // if these four bytes arrive.
    u32 read = 0;
    U32(read);
    if (m_ok) value = E(s32(read));
  }
  void F32(f32& value) {
    f32 read = 0;
    if (m_stream.ReadF32(read) == 1)
      value = read;
    else
      m_ok = false;
  }
  void Byte(bool& value) {
    u8 byte = 0;
    // Any non-zero byte counts as true, though the writer stores just 0 or 1.
    if (m_stream.Transfer(&byte, 1) == 1)
      value = byte != 0;
    else
      m_ok = false;
  }
  // A stream that ends between the two leaves x new and y old; Ok() then reports the failure.
  void Vec2(vec2& v) {
    F32(v.x);
    F32(v.y);
  }
  void Vec3(vec3& v) {
    F32(v.x);
    F32(v.y);
    F32(v.z);
  }
  void Vec4(vec4& v) {
    F32(v.x);
    F32(v.y);
    F32(v.z);
    F32(v.w);
  }
  // The size word, then the block when the word is 112; any other word
  // keeps the curve and leaves the block where it is.
  void Curve(AttributeCurve& curve) {
    // Starts at 0 so that a failed read can never look like the expected size.
    u32 size = 0;
    U32(size);
    if (!m_ok || size != kParticleCurveSize) return;
    // Filled as a copy and assigned at the end, so a block cut off halfway never reaches the
    // caller's curve.
    AttributeCurve read = curve;
    for (vec4& row : read.rows) {
      F32(row.x);
      F32(row.y);
      F32(row.z);
      F32(row.w);
    }
    for (u16& word : read.variance) {
      u16 value = 0;
      if (m_stream.Transfer(&value, 2) != 2) {
        m_ok = false;
        return;
      }
      // Transfer moves raw bytes, so the swap is done here, one 16-bit word at a time: 0x1234
      // becomes 0x3412. Swapping 32 bits at once would also exchange neighbouring words.
      word = m_stream.IsBigEndian() ? u16((value >> 8) | (value << 8)) : value;
    }
    if (m_ok) curve = read;
  }
  // A wrong tag returns false without marking the read as failed; just a short read does that. The
  // caller decides what a mismatch means: ReadTechnique carries on with defaults, while
  // ReadParticleSystemBinary rejects the data at the end tag.
  bool Expect(u32 tag) {
    u32 read = 0;
    if (m_stream.ReadU32(read) != 1) {
      m_ok = false;
      return false;
    }
    return read == tag;
  }
  EndianStream& Stream() { return m_stream; }

private:
  EndianStream& m_stream;
  bool m_ok = true;
};

// Mirrors WriteTechnique field by field; change the two together.
void ReadTechnique(ParticleReader& r, ParticleTechniqueProperties& t) {
  // Without its tag the technique keeps its defaults; the next value is
  // read from where the tag should have been.
  if (!r.Expect(kParticleTechniqueTag)) return;
  r.Byte(t.Opaque);
  r.Byte(t.EdgeAlpha);
  r.Byte(t.BottomPivot);
  r.Byte(t.NormalMapped);
  r.Byte(t.SoftParticle);
  r.Enum(t.BlendMode);
  r.Enum(t.BillboardOrientation);
  r.Enum(t.RibbonOrientation);
  r.Enum(t.LightingNormal);
  r.Enum(t.LightingModel);
  r.Enum(t.AnimationType);
  r.Enum(t.UVDisplacementType);
  r.F32(t.AnimTimeScale);
  r.F32(t.AnimAlphaRampWidth);
  r.Vec2(t.TopDownMixLighting);
  r.Vec2(t.UVDisplacementScrollRate);
  r.Vec2(t.UVDisplacementTileRate);
  r.Vec2(t.UVDisplacementMag);
  r.Vec3(t.DiffuseColor);
  r.Vec3(t.SpecularColor);
  r.Vec4(t.UserVec);
  r.F32(t.SceneImageStrength);
  r.F32(t.LightBloomStrength);
  r.F32(t.InkBloomStrength);
  // Comes last so that it works from the values just read. The early return for a missing tag
  // skips it.
  t.UpdateBufferFlags();
}

// A texture reference by its name, asked of the resource hooks: the game's
// answer from the resource table, a tool's from the names it compiled (the
// table alone would lose every reference a tool writes).
void WriteTextureReference(EndianStream& stream, s32 handle) {
  // Bit 0 of a handle marks one that can have a name: 0x31 is looked up, 0x30 gives null.
  // WriteString is called either way, because the reader asks for its three references without any
  // condition.
  const char* name = (handle & 1) != 0 ? GetPrototypeResourceHooks().GetResourceName(handle) : nullptr;
  stream.WriteString(name);
}

// The body of the second stream after the technique, in both directions:
// one list of the values keeps the two in step.
template <class IO, class D>
void TransferBody(IO& io, D& d, RsCacheHelper& helper) {
  // The order of these calls is the file format. Inserting, removing or moving one makes existing
  // data read out of step, so such a change needs a new kParticleVersion and recompiled data.
  io.Curve(d.ParticleRate);
  io.Curve(d.ParticleLifetime);
  // D is const when writing and non-const when reading, so the direction is chosen at compile
  // time. It has to be if constexpr: the branch not taken would not compile, as ParticleWriter has
  // no Enum and ParticleReader has no S32.
  if constexpr (std::is_const_v<D>) {
    WriteTextureReference(io.Stream(), d.Albedo.Handle());
    WriteTextureReference(io.Stream(), d.Normal.Handle());
    WriteTextureReference(io.Stream(), d.Sparkle.Handle());
  } else {
    // Names are resolved as textures through the helper, in the order they were written: albedo,
    // normal, sparkle.
    const RsTypeDescriptor* texture = RsTypeOf<Texture>::Descriptor();
    d.Albedo = RsRef<Texture>(helper.ReadReference(io.Stream(), texture));
    d.Normal = RsRef<Texture>(helper.ReadReference(io.Stream(), texture));
    d.Sparkle = RsRef<Texture>(helper.ReadReference(io.Stream(), texture));
  }
  io.F32(d.SoftParticleScale);
  io.F32(d.Warmup);
  io.F32(d.Duration);
  // Both branches move four bytes per enum, so the two directions stay in step.
  if constexpr (std::is_const_v<D>) {
    io.S32(s32(d.DurationType));
    io.S32(s32(d.Emitter));
  } else {
    io.Enum(d.DurationType);
    io.Enum(d.Emitter);
  }
  io.Byte(d.EffectsPass);
  io.Curve(d.EmitterLength);
  io.Curve(d.EmitterWidth);
  io.Curve(d.EmitterHeight);
  io.F32(d.RagdollAreaRate);
  io.F32(d.UseEmitterNormal);
  io.F32(d.MaxEmitPerMeter);
  io.Vec2(d.DirectionCone);
  // The cosines travel beside DirectionCone and are not worked out from it here, so the two must
  // already agree when the object is written.
  io.F32(d.DirectionConeCos[0]);
  io.F32(d.DirectionConeCos[1]);
  io.Curve(d.GlobalForceX);
  io.Curve(d.GlobalForceY);
  io.Curve(d.GlobalForceZ);
  io.Curve(d.GlobalDragX);
  io.Curve(d.GlobalDragY);
  io.Curve(d.GlobalDragZ);
  io.Curve(d.User);
  io.Curve(d.InitialSpeed);
  io.Curve(d.Incandescence);
  io.Curve(d.Alpha);
  io.Curve(d.ScaleX);
  io.Curve(d.ScaleY);
  io.Curve(d.RotationSpeed);
  io.Curve(d.ColorR);
  io.Curve(d.ColorG);
  io.Curve(d.ColorB);
  io.Vec2(d.InitRotation);
  io.Byte(d.SmoothOrient);
  io.Vec4(d.SmoothTCBX);
  io.F32(d.InheritTransformScale);
  io.F32(d.InheritOrientationScale);
  io.F32(d.InheritTransformFalloff);
  io.Vec3(d.InheritVelocity);
  io.F32(d.BoundingBoxSortScale);
  io.Vec2(d.ProportionalVelocity);
  io.F32(d.ThreeDRotation);
  io.F32(d.FogAmount);
  io.Vec2(d.FarCullRange);
  io.Vec2(d.NearCullRange);
  io.Vec2(d.DistanceCull);
  io.Curve(d.GoalSeekPos);
  io.Curve(d.GoalSeekOri);
  io.Vec3(d.GoalOffset);
  io.F32(d.GoalKillRadius);
  io.Curve(d.GoalSplineT);
  io.Curve(d.GoalSplineX);
  io.Curve(d.GoalSplineY);
  io.Curve(d.GoalSplineZ);
  io.Vec3(d.NoiseParam);
  io.Vec3(d.NoiseResolution);
  io.Vec3(d.NoiseGain);
  io.F32(d.NoiseForce);
  io.F32(d.NoiseAccel);
  io.F32(d.NoiseRotation);
  io.Curve(d.NoiseMagnitude);
  io.Byte(d.HeightfieldCollision);
  io.F32(d.CollisionTolerance);
  io.Vec3(d.CollisionRestitution);
  io.Byte(d.Ribbon);
  io.Byte(d.RibbonToEmitter);
  // The field must be exactly u32: the reader binds a u32 reference to it, so another integer type
  // would not compile.
  io.U32(d.RibbonLength);
  io.F32(d.RibbonTailLength);
  io.F32(d.CameraOffset);
  io.Byte(d._Cached);
  io.F32(d._SpawnCount);
  io.F32(d._AvgLifetime);
}

// Serves log messages and never returns null, so the result can go straight to a %s. The table row
// is the handle without its low four bits: 0x51 is row 5. A handle with bit 0 clear, a row past
// the end or a missing table gives "(unnamed)".
const char* ParticleResourceName(s32 handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if ((handle & 1) == 0 || table == nullptr) return "(unnamed)";
  const u32 row = u32(handle) >> 4;
  const char* name = row < table->GetRowCount() ? table->GetResourceName(row) : nullptr;
  return name != nullptr ? name : "(unnamed)";
}

// The pointer must really be a ParticleSystemData, since the cast from void cannot check it. The
// const is cast away to suit WriteObjectText's parameter.
void WriteParticleSystemText(const void* object, OutputDataStream& stream) {
  if (object == nullptr) {
    stream.WriteNull();
    return;
  }
  WriteObjectText(stream, static_cast<ParticleSystemData*>(const_cast<void*>(object)));
}

void ReadParticleSystemText(void** object, InputDataStream& stream) {
  RTTIObject* target = static_cast<ParticleSystemData*>(*object);
  // A null is accepted just when there is no object yet; with an existing target the stream is not
  // asked for one.
  if (target == nullptr && stream.ReadNull()) return;
  // Only a ParticleSystemData block is read: another class would be made
  // and then taken for a particle system.
  if (!ReadObjectOfType(stream, target, ParticleSystemData::GetStaticType())) return;
  *object = target;
}

}  // namespace

// Both arrays are appended to, so a caller that wants this system alone must pass them empty.
void WriteParticleSystemBinary(const ParticleSystemData& data, bool bigEndian, RsCacheHelper& helper,
                               Array<u8>& first, Array<u8>& second) {
  ArrayWriter firstBytes(first);
  EndianStream head(firstBytes, bigEndian);
  head.WriteU32(kParticleVersion);
  const ShaderId* name = data.GetShaderName();
  if (name == nullptr) {
    // No name at all: the empty string.
    head.WriteU32(1);
    u8 zero = 0;
    head.Transfer(&zero, 1);
  } else if (name->name == nullptr) {
    head.WriteU32(0);
  } else {
    // The length counts the terminator: "spark" is stored as 6 followed by 6 bytes, which makes
    // the first stream 4 + 4 + 6 = 14 bytes.
    const u32 length = u32(std::strlen(name->name)) + 1;
    head.WriteU32(length);
    // The cast is needed because Transfer serves both directions and takes a non-const pointer;
    // when writing, it just reads from it.
    head.Transfer(const_cast<char*>(name->name), length);
  }

  ArrayWriter secondBytes(second);
  EndianStream body(secondBytes, bigEndian);
  ParticleWriter writer(body);
  WriteTechnique(writer, data.TechniqueProperties);
  TransferBody(writer, data, helper);
  // Last on purpose: if the two directions ever disagree about a size, the reader finds something
  // else here and rejects the data.
  writer.U32(kParticleEndTag);
}

bool ReadParticleSystemBinary(const u8* first, u32 firstSize, const u8* second, u32 secondSize,
                              RsCacheHelper& helper, ParticleSystemData& data) {
  if (first == nullptr || second == nullptr) return false;
  MemReader firstBytes(first, s32(firstSize));
  EndianStream head(firstBytes, false);
  // Starts at a value other than kParticleVersion, so a version that was not read cannot pass for
  // 0.
  u32 version = 0xFFFFFFFFu;
  if (head.ReadU32(version) != 1 || version != kParticleVersion) return false;
  char name[kParticleShaderNameBuffer];
  // Taken after the version so that the distance covered by the name can be checked. For "spark"
  // the position moves 4 + 6 = 10, matching a stored count of 6; with three bytes left after that
  // count it moves 7, and the load fails.
  const s32 before = firstBytes.GetPosition();
  const s32 stored = head.ReadString(kParticleShaderNameBuffer, name);
  if (stored < 0 || firstBytes.HasError()) return false;
  // A count past the stream's end reads what is there: still a damaged
  // name, not a short one.
  if (s64(firstBytes.GetPosition()) - before != 4 + s64(u32(stored))) return false;
  // The name is set before the second stream is looked at, so a failure further down leaves it in
  // data.
  data.SetShaderName(name);

  MemReader secondBytes(second, s32(secondSize));
  EndianStream body(secondBytes, false);
  ParticleReader reader(body);
  ReadTechnique(reader, data.TechniqueProperties);
  // Stopping here keeps a damaged technique from going on to TransferBody, which would ask the
  // helper for textures by whatever names it found.
  if (!reader.Ok()) return false;
  TransferBody(reader, data, helper);
  if (!reader.Ok()) return false;
  return reader.Expect(kParticleEndTag) && reader.Ok();
}

// The caller owns the object returned. It is made and destroyed through the manager, so allocation
// and release stay paired on the failure path too.
ParticleSystemData* LoadParticleSystemBinary(const u8* first, u32 firstSize, const u8* second, u32 secondSize,
                                             RsCacheHelper& helper) {
  auto* data = static_cast<ParticleSystemData*>(g_particleRsManager.CreateObject(&g_particleSystemDescriptor));
  if (data == nullptr) return nullptr;
  if (!ReadParticleSystemBinary(first, firstSize, second, secondSize, helper, *data)) {
    Log::Print(kLOGCHAN_Rsrc, kLOG_Warning, "ParticleSystemData \"%s\": damaged compiled data, not loaded",
               ParticleResourceName(helper.GetHandle()));
    g_particleRsManager.DestroyObject(&g_particleSystemDescriptor, data);
    return nullptr;
  }
  return data;
}

// Allocates and constructs in two steps so that the block carries the particle memory tag. If the
// handler returns, the null passes on through LoadParticleSystemBinary without a log line.
void* ParticleRsManager::CreateObject(const RsTypeDescriptor*) {
  void* memory = MemNew(sizeof(ParticleSystemData), kMEMTAG_Particle);
  if (memory == nullptr) {
    CallOutOfMemoryHandler();
    return nullptr;
  }
  return ::new (memory) ParticleSystemData();
}

void ParticleRsManager::DestroyObject(const RsTypeDescriptor*, void* object) {
  // The cast matters: deleting through a void pointer would not run the destructor.
  if (object != nullptr) delete static_cast<ParticleSystemData*>(object);
}

void* ParticleRsManager::Construct(RsCacheHelper& helper, const RsTypeDescriptor*, const u8*, MemFile* extraFile,
                                   Array<MemFile*>& mainFiles, File*) {
  MemFile* mainFile = mainFiles.IsEmpty() ? nullptr : mainFiles[0];
  if (extraFile == nullptr || mainFile == nullptr) {
    Log::Print(kLOGCHAN_Rsrc, kLOG_Warning, "ParticleSystemData \"%s\": compiled data without its two parts",
               ParticleResourceName(helper.GetHandle()));
    return nullptr;
  }
  // The data starts at each file's current position, not at 0: a 40-byte part standing at 16 gives
  // 24 bytes from buffer + 16. The positions are read but not moved.
  const s64 firstAt = extraFile->Tell();
  const s64 secondAt = mainFile->Tell();
  const s64 firstSize = extraFile->GetSize() - firstAt;
  const s64 secondSize = mainFile->GetSize() - secondAt;
  // MemReader takes its size as s32, so anything above 0x7FFFFFFF is refused before the sizes are
  // narrowed.
  if (firstSize < 0 || secondSize < 0 || firstSize > 0x7FFFFFFF || secondSize > 0x7FFFFFFF) return nullptr;
  return LoadParticleSystemBinary(extraFile->GetBuffer() + firstAt, u32(firstSize),
                                  mainFile->GetBuffer() + secondAt, u32(secondSize), helper);
}

bool ParticleRsManager::Write(RsCacheHelper& helper, const RsTypeDescriptor*, const RsMungeParams*, void* object,
                              u8*, File* extraFile, File* mainFile) {
  if (object == nullptr || extraFile == nullptr || mainFile == nullptr) return false;
  Array<u8> first(kMEMTAG_Particle);
  Array<u8> second(kMEMTAG_Particle);
  // Both streams are built in memory first, in the byte order of the pack being made, and then
  // written whole.
  WriteParticleSystemBinary(*static_cast<const ParticleSystemData*>(object), Rs_IsBigEndianOutput(), helper, first,
                            second);
  // The extra part goes first; if it falls short, the main part is not written at all.
  return extraFile->Write(first.Data(), first.Count()) == s32(first.Count()) &&
         mainFile->Write(second.Data(), second.Count()) == s32(second.Count());
}

String DescribeParticleSystem(const ParticleSystemData& data) {
  // The floats are widened to f64 because %g expects a double.
  return String::Format("spawn count %g, average lifetime %g, technique %s", f64(data._SpawnCount),
                        f64(data._AvgLifetime), data.GetShaderNameText().CStr());
}

u32 ParticleRsManager::GetMemorySize(const void* object) {
  return object != nullptr ? ParticleSystemData::kObjectSize : 0;
}

// Lets generic code find the descriptor from the type alone, as TransferBody does for Texture.
RsTypeDescriptor* RsTypeOf<ParticleSystemData>::Descriptor() { return &g_particleSystemDescriptor; }

void RegisterParticleSystemType() {
  static bool registered = false;
  if (registered) return;
  // Set before the work, so a call that comes back here during registration returns at once. It is
  // a plain bool, so calls must not overlap on different threads.
  registered = true;
  RegisterParticleEnums();
  // The technique names its blend mode as materials do (kBLEND_).
  RegisterMaterialType();
  ParticleTechniqueProperties::GetAttributes();
  ParticleSystemData::GetAttributes();
  // The text functions are local to this file, so the registry reaches them just through these
  // pointers.
  Rs_DescriptorRegistry::Register(&g_particleSystemDescriptor, &ParticleSystemData::GetAttributes,
                                  &WriteParticleSystemText, &ReadParticleSystemText);
}
