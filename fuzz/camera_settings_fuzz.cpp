// libFuzzer target: the camera settings readers over arbitrary text. The
// first byte picks the form (even: a CameraSettings block as the resource
// reads it, odd: a named-settings list), the rest is the text: plain and
// keyed per-axis arrays, nested springs and ideals, ranges, enum keys.
// Nothing may crash or read past the text; no number that is not finite
// may survive a read. The settings text is also compiled and, when that
// succeeds, applied to new settings. What loads must write, its text must
// read back, and from then on writing and reading change nothing (for the
// named table: the same entries, in whatever slot order they land).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camera/camera_settings.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "fuzz/fuzz_text.h"
#include "object/reflection/compiled_attributes.h"

namespace {

void CameraSettingsFuzzQuiet(void*, int, int, const char*) {}

bool AllFinite(const CameraSettings& s) {
  const f32 values[] = {s.FieldOfView,       s.MinAltitude,         s.MaxAltitude,
                        s.YawClamp,          s.RotationSensitivity, s.StrafingFactor,
                        s.TargetSpringK,     s.HMDPitchRange.min,   s.HMDPitchRange.max,
                        s.MaxSphericalAccel.x, s.MaxSphericalVelocity.z,
                        s.NaturalIdealSettings[kCAMAXIS_Altitude].Ideal,
                        s.ImmediateIdealSettings[kCAMAXIS_Radius].Speed,
                        s.SphericalSprings[kCAMAXIS_Azimuth].Strength};
  for (f32 v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

std::string WriteSettings(const CameraSettings& settings) {
  TextOutputDataStream out;
  RsTypeOf<CameraSettings>::Descriptor()->WriteText(&settings, out);
  const String& text = out.CopyText();
  return std::string(text.CStr(), text.Length());
}

CameraSettings* ReadSettings(const std::string& text) {
  TextInputDataStream in(text.c_str(), text.size());
  void* object = nullptr;
  RsTypeOf<CameraSettings>::Descriptor()->ReadText(&object, in);
  return static_cast<CameraSettings*>(object);
}

void FreeSettings(CameraSettings* settings) {
  if (settings == nullptr) return;
  settings->~CameraSettings();
  MemFree(settings);
}

std::string WriteNamed(const NamedCameraSettings& named) {
  TextOutputDataStream out;
  NamedCameraSettings::Write(out, named);
  const String& text = out.CopyText();
  return std::string(text.CStr(), text.Length());
}

// The entries as key and settings text, sorted: a table read back holds the
// same entries, but its slot order follows the order they arrived in.
std::vector<std::string> Entries(const NamedCameraSettings& named) {
  std::vector<std::string> entries;
  for (u32 i = 0; i < named.table.Capacity(); ++i) {
    if (!named.table.IsUsed(i)) continue;
    const char* key = named.table.KeyAt(i).Text();
    entries.push_back(std::string(key != nullptr ? key : "") + "=" + WriteSettings(named.table.ValueAt(i)));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

void ReadNamed(const std::string& text, NamedCameraSettings& named) {
  TextInputDataStream in(text.c_str(), text.size());
  NamedCameraSettings::Read(in, named);
}

void FuzzSettings(const std::string& text) {
  {
    TextInputDataStream in(text.c_str(), text.size());
    CompiledAttributes record;
    if (record.Compile(in, TypeIdentityOf<CameraSettings>(), nullptr)) {
      CameraSettings target;
      record.Apply(&target, nullptr);
    }
  }
  CameraSettings* loaded = ReadSettings(text);
  if (loaded == nullptr) return;
  if (!AllFinite(*loaded)) std::abort();
  const std::string first = WriteSettings(*loaded);
  CameraSettings* again = ReadSettings(first);
  if (again == nullptr) std::abort();
  const std::string second = WriteSettings(*again);
  if (second != first) std::abort();
  FreeSettings(again);
  FreeSettings(loaded);
}

void FuzzNamed(const std::string& text) {
  NamedCameraSettings loaded;
  ReadNamed(text, loaded);
  for (u32 i = 0; i < loaded.table.Capacity(); ++i)
    if (loaded.table.IsUsed(i) && !AllFinite(loaded.table.ValueAt(i))) std::abort();
  const std::string first = WriteNamed(loaded);
  NamedCameraSettings again;
  ReadNamed(first, again);
  if (Entries(again) != Entries(loaded)) std::abort();
  const std::string second = WriteNamed(again);
  NamedCameraSettings third;
  ReadNamed(second, third);
  if (Entries(third) != Entries(again)) std::abort();
  NamedCameraSettings copy(third);
  if (Entries(copy) != Entries(third)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    Log::AddListener(&CameraSettingsFuzzQuiet, nullptr);
    RegisterCameraSettingsTypes();
    return true;
  }();
  (void)started;
  if (size < 1 || size > (1u << 16)) return 0;
  const std::string text = FuzzTextAfterFirstByte(data, size);
  if ((data[0] & 1) == 0)
    FuzzSettings(text);
  else
    FuzzNamed(text);
  return 0;
}
