/*
 * Defines the classes, the record and the helpers that the reflection tests share. Each table
 * function adds one class's attributes, and the GetAttributes and GetStaticType functions hand
 * these tables, the parent and the factory to the reflection system. A static object at the end
 * runs that registration at start-up, so text can name the classes before a test has used them.
 * StreamReports gathers stream messages from the log while it lives, and Find looks up an
 * attribute by name.
 */
#include "tests/object/reflection/reflection_fixtures.h"

#include "core/text/enum_registry.h"
#include "object/reflection/typed_attribute.h"

namespace refltest {

EnumTypeKey WeatherEnum() {
  // The static's initializer runs once, so repeated calls return the key without registering the
  // names again. Values 0 to 6 match the seven elements of the Weather array below; -1 lies
  // outside it.
  static const EnumTypeKey key = [] {
    const EnumTypeKey k = TypeIdentityOf<WeatherKind>();
    EnumRegistry::Register(k, "kWEATHER_Default", 0);
    EnumRegistry::Register(k, "kWEATHER_Rain", 1);
    EnumRegistry::Register(k, "kWEATHER_RainStorm", 2);
    EnumRegistry::Register(k, "kWEATHER_Snow", 3);
    EnumRegistry::Register(k, "kWEATHER_SnowStorm", 4);
    EnumRegistry::Register(k, "kWEATHER_IntroVista", 5);
    EnumRegistry::Register(k, "kWEATHER_Vortex", 6);
    EnumRegistry::Register(k, "kWEATHER_Invalid", -1);
    return k;
  }();
  return key;
}

namespace {

template <class T, class C>
ReferenceAttribute<T>* Member(Array<Attribute*>& list, s32 offset, const char* name) {
  return AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

void SampleTable(Array<Attribute*>& list) {
  Member<bool, Sample>(list, KW_ATTRIBUTE_OFFSET(Sample, flag), "Flag");
  Member<s8, Sample>(list, KW_ATTRIBUTE_OFFSET(Sample, tiny), "Tiny");
  Member<u8, Sample>(list, KW_ATTRIBUTE_OFFSET(Sample, byte), "Byte");
  Member<s16, Sample>(list, KW_ATTRIBUTE_OFFSET(Sample, shortValue), "Short");
  Member<u16, Sample>(list, KW_ATTRIBUTE_OFFSET(Sample, ushortValue), "UShort");
  Member<s32, Sample>(list, KW_ATTRIBUTE_OFFSET(Sample, count), "Count");
  Member<u32, Sample>(list, KW_ATTRIBUTE_OFFSET(Sample, mask), "Mask");
  Member<u64, Sample>(list, KW_ATTRIBUTE_OFFSET(Sample, wide), "Wide");
  if (Attribute* speed = Member<f32, Sample>(list, KW_ATTRIBUTE_OFFSET(Sample, speed), "Speed")) {
    // The flag and the default work together: a speed of 1 is left out of the text unless the
    // stream writes defaults. The ObjectText tests rely on this value.
    speed->Flags |= kATTR_OmitDefault;
    speed->Default = Any::FromFloat(1.0f, kMEMTAG_Object);
    speed->Minimum = Any::FromFloat(0.0f, kMEMTAG_Object);
    speed->AppendTypeHint("Speed");
    speed->AppendTypeHint(":float");
  }
  Member<Name, Sample>(list, KW_ATTRIBUTE_OFFSET(Sample, label), "Label");
  Member<String, Sample>(list, KW_ATTRIBUTE_OFFSET(Sample, title), "Title");
  Member<const char*, Sample>(list, KW_ATTRIBUTE_OFFSET(Sample, note), "Note");
  // Array attributes take the element count first and the offset last, unlike Member. The count is
  // written by hand, so it must be changed together with the array in Sample.
  AddAttribute(list, new (kMEMTAG_Attribute) ArrayAttribute<f32>(
                         7, "Weather", WeatherEnum(), KW_ATTRIBUTE_OFFSET(Sample, weather)));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ArrayAttribute<u32>(3, "Slots", nullptr, KW_ATTRIBUTE_OFFSET(Sample, slots)));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ArrayAttribute<Name>(2, "Tags", nullptr, KW_ATTRIBUTE_OFFSET(Sample, tags)));
  // A count of 0 gives the tests an array attribute without elements.
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ArrayAttribute<u32>(0, "None", WeatherEnum(), KW_ATTRIBUTE_OFFSET(Sample, none)));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         AccessorAttribute<f32, Sample>("Scale", &Sample::GetScale, &Sample::SetScale));
  // Without a setter a reader could not restore the value, and the tests expect Level to stay out
  // of the text.
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<s32, Sample>("Level", &Sample::GetLevel));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         AccessorAttribute<Name, Sample>("Owner", &Sample::GetOwner, &Sample::SetOwner));
}

void SampleChildTable(Array<Attribute*>& list) {
  Member<u32, SampleChild>(list, KW_ATTRIBUTE_OFFSET(SampleChild, extra), "Extra");
  // A default of its own for the inherited "Speed".
  auto* speed = static_cast<TypedAttribute<f32>*>(Find(list, "Speed"));
  // The inherited entry is replaced by a clone with default 2, so Sample's own attribute keeps its
  // default of 1. The cast above holds only while Speed is an f32 in SampleTable.
  if (speed != nullptr) ReplaceAttribute(list, "Speed", speed->CloneWithDefault(2.0f));
}

// Shares the names and types of Speed and Count with Sample, though it is not derived from it.
void OtherTable(Array<Attribute*>& list) {
  Member<f32, Other>(list, KW_ATTRIBUTE_OFFSET(Other, speed), "Speed");
  Member<s32, Other>(list, KW_ATTRIBUTE_OFFSET(Other, count), "Count");
}

void LookAlikeTable(Array<Attribute*>& list) {
  // Speed is an s32 here but an f32 in Sample and Other, so the name matches while the type does
  // not.
  Member<s32, LookAlike>(list, KW_ATTRIBUTE_OFFSET(LookAlike, speed), "Speed");
  Member<s32, LookAlike>(list, KW_ATTRIBUTE_OFFSET(LookAlike, count), "Count");
}

void RecordTable(Array<Attribute*>& list) {
  Member<u32, Record>(list, KW_ATTRIBUTE_OFFSET(Record, id), "Id");
  Member<f32, Record>(list, KW_ATTRIBUTE_OFFSET(Record, weight), "Weight");
  Member<Name, Record>(list, KW_ATTRIBUTE_OFFSET(Record, kind), "Kind");
}

}  // namespace

// Sample owns its note. Whatever is stored there must come from memory that MemDelete can release,
// never a string literal.
Sample::~Sample() { MemDelete(const_cast<char*>(note)); }

RTTIType* Sample::GetStaticType() {
  return StaticTypeRecord<Sample>(&RTTIObject::GetStaticType, &ClassFactory<Sample>,
                                  &Sample::GetAttributes, kMEMTAG_Object);
}
Array<Attribute*>* Sample::GetAttributes() { return ClassAttributeList<Sample, RTTIObject>(&SampleTable); }

RTTIType* SampleChild::GetStaticType() {
  // The parent is passed as a function, which links this class to Sample.
  return StaticTypeRecord<SampleChild>(&Sample::GetStaticType, &ClassFactory<SampleChild>,
                                       &SampleChild::GetAttributes, kMEMTAG_Object);
}
Array<Attribute*>* SampleChild::GetAttributes() {
  return ClassAttributeList<SampleChild, Sample>(&SampleChildTable);
}

RTTIType* SampleQuiet::GetStaticType() {
  return StaticTypeRecord<SampleQuiet>(&Sample::GetStaticType, &ClassFactory<SampleQuiet>,
                                       &SampleQuiet::GetAttributes, kMEMTAG_Object);
}
// No table means that the class adds no attributes of its own to those of Sample.
Array<Attribute*>* SampleQuiet::GetAttributes() { return ClassAttributeList<SampleQuiet, Sample>(nullptr); }

RTTIType* Other::GetStaticType() {
  return StaticTypeRecord<Other>(&RTTIObject::GetStaticType, &ClassFactory<Other>,
                                 &Other::GetAttributes, kMEMTAG_Object);
}
Array<Attribute*>* Other::GetAttributes() { return ClassAttributeList<Other, RTTIObject>(&OtherTable); }

RTTIType* LookAlike::GetStaticType() {
  return StaticTypeRecord<LookAlike>(&RTTIObject::GetStaticType, &ClassFactory<LookAlike>,
                                     &LookAlike::GetAttributes, kMEMTAG_Object);
}
Array<Attribute*>* LookAlike::GetAttributes() {
  return ClassAttributeList<LookAlike, RTTIObject>(&LookAlikeTable);
}

// A plain record names no parent class, and its attribute list is also what registers it.
Array<Attribute*>* Record::GetAttributes() { return ClassAttributeList<Record>(&RecordTable); }

namespace {
// Records are made on their class's first use; text names classes, so the
// fixtures are registered before any test runs, as a program registers its
// classes at start-up.
struct FixtureRegistration {
  FixtureRegistration() {
    WeatherEnum();
    // Sample has no line of its own; this class and the next pass it as their parent. Classes
    // local to a test file are not covered here and must be registered by their test.
    SampleChild::GetStaticType();
    SampleQuiet::GetStaticType();
    Other::GetStaticType();
    LookAlike::GetStaticType();
    Record::GetAttributes();
  }
} s_fixtureRegistration;
}  // namespace

// The log keeps this object's address, so it must stay in place until the destructor removes the
// listener. Messages logged before construction are not seen, so create it ahead of the read under
// test.
StreamReports::StreamReports() { EXPECT_TRUE(Log::AddListener(&Collect, this)); }
StreamReports::~StreamReports() { Log::RemoveListener(this, &Collect); }

// The log calls this without an object, so the instance comes back through context. Lines of every
// severity on the stream channel are kept, but only errors and warnings are counted.
void StreamReports::Collect(void* context, int channel, int severity, const char* line) {
  if (channel != kLOGCHAN_Stream) return;
  auto* self = static_cast<StreamReports*>(context);
  self->lines.push_back(line);
  if (severity == kLOG_Error) ++self->m_errors;
  if (severity == kLOG_Warning) ++self->m_warnings;
}

int StreamReports::Errors() const { return m_errors; }
int StreamReports::Warnings() const { return m_warnings; }
// Matches any part of a line, with case. An empty text is found as soon as one line was gathered.
bool StreamReports::Has(const std::string& text) const {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}


// Compares the characters, not the pointers, and returns the first match or null. The attribute
// still belongs to the list.
Attribute* Find(const Array<Attribute*>& list, const char* name) {
  for (Attribute* attribute : list)
    if (std::string(attribute->Name.Text()) == name) return attribute;
  return nullptr;
}

}  // namespace refltest
