/*
 * Gives the test classes their reflected types and attribute lists, collects log lines, and drives
 * the parse, build and cleanup steps of the fixture. SetUp makes the types known before any text
 * is parsed. Parse then adds prototypes to one list, and Build looks one up by name and puts the
 * components it makes into a second list. TearDown empties both, components first.
 */
#include "tests/object/prototype/prototype_test_support.h"

#include "core/log/log.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_parser.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/record_value_kinds.h"
#include "tests/object/prototype/defined_prototypes.h"

namespace prototest {

// The local static is made on first use and shared by all the test classes; returning a reference
// lets a test set it back to zero.
int& Deletions() {
  static int count = 0;
  return count;
}

Array<Attribute*>* ProtoShape::GetAttributes() {
  // ProtoShape is a plain struct without a base, so no parent class is named here, unlike in the
  // lists below.
  return ClassAttributeList<ProtoShape>([](Array<Attribute*>& list) {
    auto* width = AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<f32>(
                                         KW_ATTRIBUTE_OFFSET(ProtoShape, Width), "Width"));
    // The default repeats the member initialiser in the struct, 1 for Width and 2 for Height.
    // Change both together, or a fresh object and the attribute will disagree about the default.
    if (width != nullptr) width->Default = Any::From<f32>(1.0f);
    auto* height = AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<f32>(
                                          KW_ATTRIBUTE_OFFSET(ProtoShape, Height), "Height"));
    if (height != nullptr) height->Default = Any::From<f32>(2.0f);
  });
}

RTTIType* ProtoThing::GetStaticType() {
  return StaticTypeRecord<ProtoThing>(&RTTIObject::GetStaticType, &ClassFactory<ProtoThing>,
                                      &ProtoThing::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* ProtoThing::GetAttributes() {
  return ClassAttributeList<ProtoThing, RTTIObject>([](Array<Attribute*>& list) {
    auto* level = AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<s32>(
                                         KW_ATTRIBUTE_OFFSET(ProtoThing, Level), "Level"));
    if (level != nullptr) level->Default = Any::From<s32>(0);
    // No default is set for the nested record here; its fields bring their own through
    // ProtoShape's list.
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<ProtoShape>(
                           KW_ATTRIBUTE_OFFSET(ProtoThing, Shape), "Shape"));
  });
}

RTTIType* ProtoLight::GetStaticType() {
  // The parent is Component, not RTTIObject, and texts name this class by its kTypeName, as in
  // "Add CoProtoLight".
  return StaticTypeRecord<ProtoLight>(&Component::GetStaticType, &ClassFactory<ProtoLight>,
                                      &ProtoLight::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* ProtoLight::GetAttributes() {
  return ClassAttributeList<ProtoLight, Component>([](Array<Attribute*>& list) {
    auto* radius = AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<f32>(
                                          KW_ATTRIBUTE_OFFSET(ProtoLight, Radius), "Radius"));
    if (radius != nullptr) radius->Default = Any::From<f32>(1.0f);
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<ProtoShape>(
                           KW_ATTRIBUTE_OFFSET(ProtoLight, Shape), "Shape"));
  });
}

RTTIType* ProtoGlow::GetStaticType() {
  return StaticTypeRecord<ProtoGlow>(&Component::GetStaticType, &ClassFactory<ProtoGlow>,
                                     &ProtoGlow::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* ProtoGlow::GetAttributes() {
  return ClassAttributeList<ProtoGlow, Component>([](Array<Attribute*>& list) {
    auto* intensity = AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<f32>(
                                             KW_ATTRIBUTE_OFFSET(ProtoGlow, Intensity), "Intensity"));
    if (intensity != nullptr) intensity->Default = Any::From<f32>(0.0f);
  });
}

// The log keeps this object's address as the context, so the capture must stay in place while it
// listens.
ProtoLogCapture::ProtoLogCapture() { Log::AddListener(&Listen, this); }
// Takes off the same pair of function and context; left registered, the log would call into a
// destroyed object.
ProtoLogCapture::~ProtoLogCapture() { Log::RemoveListener(this, &Listen); }

bool ProtoLogCapture::Has(const std::string& text) const {
  // Each line is searched by itself, so a text that spans two lines is not found.
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

std::string ProtoLogCapture::All() const {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// The context is the capture passed at registration. Channel and severity are ignored, so whatever
// line arrives is kept.
void ProtoLogCapture::Listen(void* context, int, int, const char* line) {
  static_cast<ProtoLogCapture*>(context)->lines.push_back(line);
}

void PrototypeTest::SetUp() {
  RegisterBuiltinPrototypes();
  // Registered up front so that the text can name them.
  ProtoThing::GetStaticType();
  ProtoLight::GetStaticType();
  ProtoGlow::GetStaticType();
  // The counter outlives a single test, so deletions of an earlier one must not be carried over.
  Deletions() = 0;
}

void PrototypeTest::TearDown() {
  ClearCreated();
  ReleaseDefinedPrototypes(defined);
  // The list must not keep pointers to prototypes that were just released.
  defined.SetCount(0);
}

bool PrototypeTest::Parse(const std::string& text, bool redefine, const char* file) {
  return ParsePrototypeText(text.data(), static_cast<u32>(text.size()), defined, redefine, file);
}

RTTIPrototype* PrototypeTest::Find(const char* name) { return FindPrototypeByName(name); }

bool PrototypeTest::Build(const char* name, ProtoThing& thing) {
  RTTIPrototype* prototype = Find(name);
  if (prototype == nullptr) return false;
  // The same prototype is both the one whose chain is applied and the target of the build. False
  // therefore means either a failed build or, from the check above, an unknown name.
  return prototype->ApplyChain(&thing, prototype, created);
}

void PrototypeTest::ClearCreated() {
  for (RTTIObject* object : created) delete object;
  // Emptying the list makes a second call harmless: TearDown calls this again after a test has
  // done so, and would otherwise delete the same objects twice.
  created.SetCount(0);
}

}  // namespace prototest
