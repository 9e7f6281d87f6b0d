// Small reflected classes for the reflection tests: members of every
// scalar, Name, String and C text, accessors with and without setter, fixed
// arrays (plain, keyed by an enum, of Names, of none), a subclass with a
// default of its own, an unrelated class, a look-alike whose "Speed" is of
// another type, and a plain record. Plus a collector of the stream's reports.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/text/enum_registry.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "object/reflection/attribute.h"
#include "object/reflection/rtti_object.h"
#include "tests/object/object_test_support.h"

namespace refltest {

// The index enum of "Weather": registered under its identity on first use.
enum WeatherKind : s32 {
  kWEATHER_Default = 0,
  kWEATHER_Rain = 1,
  kWEATHER_RainStorm = 2,
  kWEATHER_Snow = 3,
  kWEATHER_SnowStorm = 4,
  kWEATHER_IntroVista = 5,
  kWEATHER_Vortex = 6,
  kWEATHER_Invalid = -1,
};
EnumTypeKey WeatherEnum();

}  // namespace refltest

KW_TYPE_NAME(refltest::WeatherKind, "WeatherKind");

namespace refltest {

class Sample : public RTTIObject {
public:
  static constexpr const char* kTypeName = "ReflSample";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  Sample() { Type = GetStaticType(); }
  ~Sample() override;

  bool flag = false;
  s8 tiny = 0;
  u8 byte = 0;
  s16 shortValue = 0;
  u16 ushortValue = 0;
  s32 count = 0;
  u32 mask = 0;
  u64 wide = 0;
  f32 speed = 0.0f;
  Name label;
  String title;
  const char* note = nullptr;  // owned by the sample: freed with it
  f32 weather[7] = {};
  u32 slots[3] = {};
  Name tags[2];
  u32 none[1] = {};  // reached through a descriptor of Count 0

  // Reached through accessors only.
  f32 GetScale() const { return scale; }
  void SetScale(const f32& value) { scale = value; ++scaleSets; }
  s32 GetLevel() const { return level; }
  const Name& GetOwner() const { return owner; }
  void SetOwner(const Name& value) { owner = value; }
  f32 scale = 1.0f;
  int scaleSets = 0;
  s32 level = 7;
  Name owner;
};

// Sample with one attribute of its own and another default for "Speed".
class SampleChild : public Sample {
public:
  static constexpr const char* kTypeName = "ReflSampleChild";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  SampleChild() { Type = GetStaticType(); }
  u32 extra = 0;
};

// A subclass that adds nothing.
class SampleQuiet : public Sample {
public:
  static constexpr const char* kTypeName = "ReflSampleQuiet";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  SampleQuiet() { Type = GetStaticType(); }
};

// Unrelated to Sample, with one attribute of the same name and type.
class Other : public RTTIObject {
public:
  static constexpr const char* kTypeName = "ReflOther";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  Other() { Type = GetStaticType(); }
  f32 speed = 0.0f;
  s32 count = 0;
};

// Same names as some of Sample's, "Speed" as an int.
class LookAlike : public RTTIObject {
public:
  static constexpr const char* kTypeName = "ReflLookAlike";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  LookAlike() { Type = GetStaticType(); }
  s32 speed = 0;
  s32 count = 0;
};

// A plain record: attribute base = its own address.
struct Record {
  static constexpr const char* kTypeName = "ReflRecord";
  static Array<Attribute*>* GetAttributes();
  u32 id = 0;
  f32 weight = 0.0f;
  Name kind;
};

// Collects the "Stream" channel's lines while alive, so that expected
// reports reach no console and tests can check their exact text.
class StreamReports {
public:
  StreamReports();
  ~StreamReports();
  int Errors() const;
  int Warnings() const;
  bool Has(const std::string& text) const;
  std::vector<std::string> lines;

private:
  static void Collect(void* context, int channel, int severity, const char* line);
  int m_errors = 0;
  int m_warnings = 0;
};

// The same interning helper as the rest of the object tests use.
using objtest::N;

// The descriptor of a class list by name (null when absent).
Attribute* Find(const Array<Attribute*>& list, const char* name);

}  // namespace refltest
