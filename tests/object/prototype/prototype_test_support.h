// Fixtures of the prototype tests: an object class to build, two
// component classes (one holding a nested record), a log capture, and a
// fixture that parses texts and releases everything it defined.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/containers/array.h"
#include "object/entity/component.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/rtti_object.h"

namespace prototest {

// Counts deletions of the test classes.
int& Deletions();

// A nested record held by value.
struct ProtoShape {
  static constexpr const char* kTypeName = "ProtoShape";
  static Array<Attribute*>* GetAttributes();
  f32 Width = 1.0f;
  f32 Height = 2.0f;
};

// The object being built: "ProtoThing" with "Level" (default 0) and the
// record "Shape".
class ProtoThing : public RTTIObject {
public:
  static constexpr const char* kTypeName = "ProtoThing";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  ProtoThing() { Type = GetStaticType(); }
  ~ProtoThing() override { ++Deletions(); }
  s32 Level = 0;
  ProtoShape Shape;
};

// "CoProtoLight": "Radius" (default 1), "Shape".
class ProtoLight : public Component {
public:
  static constexpr const char* kTypeName = "CoProtoLight";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  ~ProtoLight() override { ++Deletions(); }
  f32 Radius = 1.0f;
  ProtoShape Shape;
};

// "CoProtoGlow": "Intensity" (default 0).
class ProtoGlow : public Component {
public:
  static constexpr const char* kTypeName = "CoProtoGlow";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  ~ProtoGlow() override { ++Deletions(); }
  f32 Intensity = 0.0f;
};

// The log lines posted while it exists.
class ProtoLogCapture {
public:
  ProtoLogCapture();
  ~ProtoLogCapture();
  bool Has(const std::string& text) const;
  std::string All() const;
  std::vector<std::string> lines;

private:
  static void Listen(void* context, int channel, int severity, const char* line);
};

// Registers the built-ins; parses texts into one list and releases (and
// unregisters) every prototype of it at the end, so no test leaves
// prototypes behind.
class PrototypeTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // ParsePrototypeText over the text; the log lines go to `log`.
  bool Parse(const std::string& text, bool redefine = false, const char* file = "test.proto");
  // The registered prototype of that name (null when none).
  static RTTIPrototype* Find(const char* name);
  // Builds a ProtoThing from the prototype; the components the build made
  // land in `created` (the test deletes them through ClearCreated).
  bool Build(const char* name, ProtoThing& thing);
  void ClearCreated();
  // The first built component of the class, or null.
  template <class T>
  T* Created() {
    for (RTTIObject* object : created)
      if (object != nullptr && IsA(object->GetType(), T::GetStaticType())) return static_cast<T*>(object);
    return nullptr;
  }

  ProtoLogCapture log;
  Array<RTTIPrototype*> defined;
  InlineArray<RTTIObject*, 20> created;
};

}  // namespace prototest
