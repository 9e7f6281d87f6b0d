#include "object/values/reference_value_kinds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/entity/entity_handle_table.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/prototype/prototype_resource_hooks.h"
#include "object/simulation/hooks/level_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_manager.h"
#include "tests/object/reflection/reflection_fixtures.h"

// Two resource classes, known to the resource side only by their opaque
// descriptors.
struct RefKindTexture {
  static constexpr const char* kTypeName = "RefKindTexture";
};
struct RefKindMesh {
  static constexpr const char* kTypeName = "RefKindMesh";
};
namespace {
// Only the addresses of these two variables matter. They are distinct, so comparing descriptors
// tells the two classes apart; the contents are never read.
char g_refKindTextureDescriptor;
char g_refKindMeshDescriptor;
}  // namespace
template <>
struct RsTypeOf<RefKindTexture> {
  // The cast pointer serves as an identity to compare and must not be dereferenced, as there is
  // only a char behind it. The specialization has to be declared before the first use of RsTypeOf
  // for this class.
  static RsTypeDescriptor* Descriptor() { return reinterpret_cast<RsTypeDescriptor*>(&g_refKindTextureDescriptor); }
};
template <>
struct RsTypeOf<RefKindMesh> {
  static RsTypeDescriptor* Descriptor() { return reinterpret_cast<RsTypeDescriptor*>(&g_refKindMeshDescriptor); }
};

namespace {

using objtest::N;

// The row number sits above the low four bits, which hold 1: row 5 gives 81, row 6 gives 97 and
// row 7 gives 113.
constexpr s32 kStoneHandle = (5 << 4) | 1;
constexpr s32 kRockHandle = (6 << 4) | 1;
constexpr s32 kOrphanHandle = (7 << 4) | 1;

// "Stone" is a texture, "Rock" a mesh; row 7 belongs to no file.
class RefKindResources : public PrototypeResourceHooks {
public:
  // Name and class must both match: "Rock" asked for as a texture gives -16, just like an unknown
  // name. Failed lookups are counted too.
  s32 ResolveResourceName(const char* name, const RsTypeDescriptor* type) override {
    ++resolved;
    if (std::string(name) == "Stone" && type == RsTypeOf<RefKindTexture>::Descriptor()) return kStoneHandle;
    if (std::string(name) == "Rock" && type == RsTypeOf<RefKindMesh>::Descriptor()) return kRockHandle;
    return -16;
  }
  // Returns null for row 7 and for -16, the two cases a writer has to turn into an empty
  // reference.
  const char* GetResourceName(s32 handle) override {
    if (handle == kStoneHandle) return "Stone";
    if (handle == kRockHandle) return "Rock";
    return nullptr;
  }
  // Lets a test show that no lookup took place.
  int resolved = 0;
};

// The pointed classes: a timeline with a subclass, and an event base whose
// only factory-less subclass cannot be made.
class RefKindTimeline : public RTTIObject {
public:
  static constexpr const char* kTypeName = "RefKindTimeline";
  // Ties the class to its parent's record, a factory and its attribute list. With a factory
  // present, objects of this class can be made from text or compiled data.
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<RefKindTimeline>(&RTTIObject::GetStaticType, &ClassFactory<RefKindTimeline>,
                                             &RefKindTimeline::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<RefKindTimeline, RTTIObject>([](Array<Attribute*>& list) {
      AddAttribute(list, new (kMEMTAG_Attribute)
                             ReferenceAttribute<f32>(KW_ATTRIBUTE_OFFSET(RefKindTimeline, length), "Length"));
      AddAttribute(list, new (kMEMTAG_Attribute)
                             ReferenceAttribute<s32>(KW_ATTRIBUTE_OFFSET(RefKindTimeline, tracks), "Tracks"));
    });
  }
  // Each constructor stores its own class record. In a subclass the derived constructor runs last,
  // so Type ends up naming the most derived class.
  RefKindTimeline() { Type = GetStaticType(); }
  f32 length = 0;
  s32 tracks = 0;
};

class RefKindLongTimeline : public RefKindTimeline {
public:
  static constexpr const char* kTypeName = "RefKindLongTimeline";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<RefKindLongTimeline>(&RefKindTimeline::GetStaticType,
                                                 &ClassFactory<RefKindLongTimeline>,
                                                 &RefKindLongTimeline::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() {
    // Adds no attributes of its own. Length can still be set on this class through the parent's
    // list, which the compiled tests rely on.
    return ClassAttributeList<RefKindLongTimeline, RefKindTimeline>(nullptr);
  }
  RefKindLongTimeline() { Type = GetStaticType(); }
};

class RefKindEvent : public RTTIObject {
public:
  static constexpr const char* kTypeName = "RefKindEvent";
  static RTTIType* GetStaticType() {
    // The null in the factory's place means the class can be found and compiled by name, but no
    // object of it can be made.
    return StaticTypeRecord<RefKindEvent>(&RTTIObject::GetStaticType, nullptr,
                                          &RefKindEvent::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<RefKindEvent, RTTIObject>([](Array<Attribute*>& list) {
      AddAttribute(list, new (kMEMTAG_Attribute)
                             ReferenceAttribute<s32>(KW_ATTRIBUTE_OFFSET(RefKindEvent, frame), "Frame"));
    });
  }
  s32 frame = 0;
};

// The owner used by all tests. Each attribute below stands for one kind of reference.
class RefKindHolder : public RTTIObject {
public:
  static constexpr const char* kTypeName = "RefKindHolder";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<RefKindHolder>(&RTTIObject::GetStaticType, &ClassFactory<RefKindHolder>,
                                           &RefKindHolder::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<RefKindHolder, RTTIObject>([](Array<Attribute*>& list) {
      AddAttribute(list, new (kMEMTAG_Attribute)
                             ReferenceAttribute<EntityRef>(KW_ATTRIBUTE_OFFSET(RefKindHolder, target), "Target"));
      AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<RefKindTimeline*>(
                             KW_ATTRIBUTE_OFFSET(RefKindHolder, timeline), "Timeline"));
      AddAttribute(list, new (kMEMTAG_Attribute)
                             ReferenceAttribute<RefKindEvent*>(KW_ATTRIBUTE_OFFSET(RefKindHolder, event), "Event"));
      // A plain value that tests place behind a reference in their text, to see whether reading or
      // applying went on at the right spot.
      AddAttribute(list, new (kMEMTAG_Attribute)
                             ReferenceAttribute<s32>(KW_ATTRIBUTE_OFFSET(RefKindHolder, after), "After"));
      auto* texture = AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<RsRef<RefKindTexture>>(
                                             KW_ATTRIBUTE_OFFSET(RefKindHolder, texture), "Texture"));
      texture->Flags |= kATTR_OmitDefault;
      // The null handle is set as the default and omitting defaults is requested, yet a null
      // handle must still be written; a resource test checks this.
      texture->Default = Any::From(RsRef<RefKindTexture>());
      // A read-only entity pointer, as a controller's interactor is.
      AddAttribute(list, new (kMEMTAG_Attribute)
                             AccessorAttribute<Entity*, RefKindHolder>("Watcher", &RefKindHolder::GetWatcher));
    });
  }
  Entity* GetWatcher() const { return watcher.Get(); }
  RefKindHolder() { Type = GetStaticType(); }
  // The holder owns both pointed objects, so a test must not delete what it leaves in these
  // members. Deleting null does nothing.
  ~RefKindHolder() override {
    delete timeline;
    delete event;
  }
  EntityRef target;
  RefKindTimeline* timeline = nullptr;
  RefKindEvent* event = nullptr;
  s32 after = 0;
  RsRef<RefKindTexture> texture;
  // Mutable because GetWatcher is const but calls Get on the reference, as on a non-const one.
  mutable EntityRef watcher;
};

// Registered before any test: classes are found by name only once their
// records exist.
struct RefKindRegistration {
  // Runs while the program's static objects are set up, before main starts the tests.
  // RefKindTimeline is named as the parent of RefKindLongTimeline.
  RefKindRegistration() {
    RefKindLongTimeline::GetStaticType();
    RefKindEvent::GetStaticType();
    RefKindHolder::GetStaticType();
  }
} s_refKindRegistration;

Attribute* HolderAttribute(const char* name) { return refltest::Find(*RefKindHolder::GetAttributes(), name); }

// Writes one attribute's value without its name. The holder is not const because writing can empty
// a stale entity reference.
std::string RefKindWritten(const char* attribute, RefKindHolder& holder) {
  TextOutputDataStream out;
  HolderAttribute(attribute)->WriteValue(holder.AttributeBase(), out);
  return out.CopyText().CStr();
}

// The text is the value and its delimiter, without the attribute name; tests that need several
// attributes use ReadAttributes instead.
void RefKindRead(const char* attribute, RefKindHolder& holder, const char* text) {
  TextInputDataStream in(text);
  HolderAttribute(attribute)->ReadMember(holder.AttributeBase(), in);
}

// A headless simulation: the four worlds of the game, made the process-wide
// manager for the test.
class ReferenceKindTest : public ::testing::Test {
protected:
  // The worker count is set before the worlds are made, and the manager is published as the global
  // one only once its worlds exist.
  void SetUp() override {
    SimWorld::SetGameWorldWorkerCount(0);
    manager.Init();
    manager.CreateWorlds();
    SimulationManager::SetGlobal(&manager);
  }
  void TearDown() override {
    // Comes first because a test may have installed a level object from its own stack, which no
    // longer exists at this point.
    SetLevelHooks(nullptr);
    SimulationManager::SetGlobal(nullptr);
    manager.Shutdown();
    // The count is process-wide, so it is set again for the tests that follow.
    SimWorld::SetGameWorldWorkerCount(2);
    FlushDestroyedComponents();
  }
  // Makes an entity that "@name" can find in the given world. The name must be set afterwards, as
  // the string passed to Create is the same "Thing" for all.
  Entity* Named(s32 world, const char* name) {
    Entity* entity = Entity::Create(N("Thing"), manager.GetWorld(world), GetKnownDomain(kKD_Player));
    entity->SetName(N(name));
    return entity;
  }
  LvSimulationManager manager;
};

class RefKindLevel : public LevelHooks {
public:
  // Succeeds only when the name matches and an object is set; otherwise `entity` is cleared.
  bool FindLevelObjectEntity(const Name& name, Entity*& entity) override {
    ++asked;
    entity = name == N(objectName) ? object : nullptr;
    return entity != nullptr;
  }
  const char* objectName = "";
  Entity* object = nullptr;
  int asked = 0;
};

TEST_F(ReferenceKindTest, NamedEntityIsAskedOfTheLevelFirstThenOfEachWorldInOrder) {
  // Created before the one in the game world, so finding the other one shows that the order of the
  // worlds decides, not the order of creation.
  Entity* inArena = Named(WORLD_Anvilworks, "Gate");
  Entity* inGame = Named(WORLD_Game, "Gate");
  Entity* levelObject = Named(WORLD_Debug, "Unrelated");
  // Exists in one world only, so the search must go on after the game world has no match.
  Named(WORLD_FX, "Lamp");

  RefKindHolder holder;
  RefKindRead("Target", holder, "@Gate;");
  EXPECT_EQ(holder.target.Get(), inGame);
  RefKindRead("Target", holder, "@Lamp;");
  EXPECT_EQ(holder.target.Get()->GetName(), N("Lamp"));

  RefKindLevel level;
  level.objectName = "Gate";
  level.object = levelObject;
  // Installed only now, so the two reads above ran without a level and the count of one belongs to
  // the next read.
  SetLevelHooks(&level);
  RefKindRead("Target", holder, "@Gate;");
  // The game world still has a "Gate", and this entity is named "Unrelated": only the level's
  // answer can lead here.
  EXPECT_EQ(holder.target.Get(), levelObject);
  EXPECT_EQ(level.asked, 1);
  (void)inArena;
}

TEST_F(ReferenceKindTest, EmptyAndUnknownEntityReferencesReadAsNone) {
  Entity* gate = Named(WORLD_Game, "Gate");
  // An empty name, no value at all, a name nobody has, and a text without even a delimiter.
  for (const char* text : {"@;", ";", "@Nowhere;", ""}) {
    SCOPED_TRACE(text);
    RefKindHolder holder;
    holder.target = EntityRef::FromEntity(gate);
    // Includes the count held by the holder. Reading an empty reference must give it up, hence one
    // less below.
    const s32 before = EntityHandleTable::Get().GetCount(gate->GetHandle());
    refltest::StreamReports reports;
    RefKindRead("Target", holder, text);
    // -1 is the handle of an empty entity reference. A resource reference uses -16 instead.
    EXPECT_EQ(holder.target.GetHandle(), -1);
    EXPECT_EQ(EntityHandleTable::Get().GetCount(gate->GetHandle()), before - 1);
    // An unknown name is not an error, unlike an inline object of the wrong class.
    EXPECT_EQ(reports.Errors(), 0);
  }
}

TEST_F(ReferenceKindTest, LiveEntityIsWrittenWholeAndReadsBackAsANewEntity) {
  Entity* gate = Named(WORLD_Game, "Gate");
  RefKindHolder holder;
  holder.target = EntityRef::FromEntity(gate);
  const std::string text = RefKindWritten("Target", holder);
  // The entity is written as an inline object, not as "@Gate", and its name is not part of the
  // text. Reading it therefore cannot find the old entity and makes another one.
  EXPECT_EQ(text, "Entity{World=WORLD_Game;Components=[];}");

  RefKindHolder copy;
  RefKindRead("Target", copy, text.c_str());
  Entity* made = copy.target.Get();
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made, gate);
  EXPECT_EQ(made->GetWorld(), manager.GetWorld(WORLD_Game));
  // The reference only counts the handle and does not own the entity, so the test deletes what
  // reading made.
  delete made;
}

TEST_F(ReferenceKindTest, StaleEntityReferenceWritesAnEmptyValueAndEmptiesItself) {
  Entity* gate = Named(WORLD_Game, "Gate");
  RefKindHolder holder;
  holder.target = EntityRef::FromEntity(gate);
  // Kept because the entity can no longer be asked once it is deleted.
  const s32 row = gate->GetHandle();
  delete gate;
  EXPECT_EQ(RefKindWritten("Target", holder), ";");
  // Writing noticed that the entity is gone and cleared the handle. That released the last count
  // on the row, which is now 0.
  EXPECT_EQ(holder.target.GetHandle(), -1);
  EXPECT_EQ(EntityHandleTable::Get().GetCount(row), 0);
}

TEST_F(ReferenceKindTest, InlineObjectOfAnotherClassIsReportedAndTheMemberKept) {
  Entity* gate = Named(WORLD_Game, "Gate");
  RefKindHolder holder;
  holder.target = EntityRef::FromEntity(gate);
  refltest::StreamReports reports;
  // Read as a whole block so that the text after the refused object is tested: its braces must be
  // skipped completely for After=4 to arrive.
  TextInputDataStream in("{Target=RefKindTimeline{Length=2;};After=4;}");
  ReadAttributes(holder.AttributeBase(), *RefKindHolder::GetAttributes(), in);
  EXPECT_TRUE(reports.Has("'RefKindTimeline' is not a 'Entity'"));
  EXPECT_EQ(holder.target.Get(), gate);
  EXPECT_EQ(holder.after, 4);
}

TEST_F(ReferenceKindTest, CompiledEntityReferenceKeepsItsRowCountedAndAppliesIt) {
  Entity* gate = Named(WORLD_Game, "Gate");
  const s32 row = gate->GetHandle();
  const s32 alone = EntityHandleTable::Get().GetCount(row);
  {
    CompiledAttributes record;
    TextInputDataStream in("RefKindHolder{Target=@Gate;After=3;}");
    ASSERT_TRUE(record.Compile(in, nullptr, RefKindHolder::GetStaticType()));
    // The name is resolved while compiling, and the record holds a count of its own from then on,
    // before anything is applied.
    EXPECT_EQ(EntityHandleTable::Get().GetCount(row), alone + 1);

    RefKindHolder a;
    RefKindHolder b;
    ASSERT_TRUE(record.Apply(a.AttributeBase(), a.GetType()));
    ASSERT_TRUE(record.Apply(b.AttributeBase(), b.GetType()));
    EXPECT_EQ(a.target.Get(), gate);
    EXPECT_EQ(b.target.Get(), gate);
    EXPECT_EQ(b.after, 3);
    // One count for the record and one for each of the two holders. Applying copies the reference
    // and leaves the record's own in place.
    EXPECT_EQ(EntityHandleTable::Get().GetCount(row), alone + 3);
  }
  // The record and both holders are gone, and each has given back its count.
  EXPECT_EQ(EntityHandleTable::Get().GetCount(row), alone);
}

TEST_F(ReferenceKindTest, EveryCopyOfAnEntityReferenceIsCounted) {
  Entity* gate = Named(WORLD_Game, "Gate");
  const s32 row = gate->GetHandle();
  const s32 alone = EntityHandleTable::Get().GetCount(row);
  RefKindHolder holder;
  holder.target = EntityRef::FromEntity(gate);
  const Attribute* target = HolderAttribute("Target");
  {
    Any held;
    target->ToAny(held, holder.AttributeBase());
    // The holder accounts for one and the Any for the second; copying into another holder makes it
    // three.
    EXPECT_EQ(EntityHandleTable::Get().GetCount(row), alone + 2);
    RefKindHolder other;
    EXPECT_TRUE(target->FromAny(other.AttributeBase(), held));
    EXPECT_EQ(EntityHandleTable::Get().GetCount(row), alone + 3);
  }
  // Only the first holder is left.
  EXPECT_EQ(EntityHandleTable::Get().GetCount(row), alone + 1);
}

TEST_F(ReferenceKindTest, ReadOnlyEntityPointerIsWrittenAsItsEntityAndIgnoresWhatIsReadOrApplied) {
  Entity* gate = Named(WORLD_Game, "Gate");
  RefKindHolder holder;
  const Attribute* watcher = HolderAttribute("Watcher");
  // The attribute has a getter only, so saving the object skips it, though WriteValue still works
  // when called directly.
  EXPECT_EQ(watcher->Flags & kATTR_Saved, 0u) << "no setter: never written with the object";
  EXPECT_EQ(RefKindWritten("Watcher", holder), ";");
  holder.watcher = EntityRef::FromEntity(gate);
  EXPECT_EQ(RefKindWritten("Watcher", holder), "Entity{World=WORLD_Game;Components=[];}");
  Any held;
  watcher->ToAny(held, holder.AttributeBase());
  // The Any holds a bare Entity pointer, as returned by the getter, not a counted EntityRef.
  ASSERT_NE(held.GetExact<Entity*>(), nullptr);
  EXPECT_EQ(*held.GetExact<Entity*>(), gate);

  // Read and compiled values are consumed, and the attributes after them
  // still arrive; the pointer keeps its entity.
  Named(WORLD_Game, "Lamp");
  TextInputDataStream in("{Watcher=@Lamp;After=4;}");
  ReadAttributes(holder.AttributeBase(), *RefKindHolder::GetAttributes(), in);
  EXPECT_EQ(holder.after, 4);
  EXPECT_EQ(holder.GetWatcher(), gate);
  CompiledAttributes record;
  TextInputDataStream compiled("RefKindHolder{Watcher=@Lamp;After=3;}");
  ASSERT_TRUE(record.Compile(compiled, nullptr, RefKindHolder::GetStaticType()));
  // Applying still returns true, although the value for the read-only attribute has nowhere to go.
  ASSERT_TRUE(record.Apply(holder.AttributeBase(), holder.GetType()));
  EXPECT_EQ(holder.after, 3);
  EXPECT_EQ(holder.GetWatcher(), gate);

  delete gate;
  // The getter returns null for a deleted entity, which is written like an empty reference.
  EXPECT_EQ(RefKindWritten("Watcher", holder), ";") << "an entity that has gone";
}

// Installs the lookup for the length of a test. The test framework builds a new fixture each time,
// so `resolved` starts at zero.
class ResourceKindTest : public ::testing::Test {
protected:
  void SetUp() override { SetPrototypeResourceHooks(&resources); }
  // Removed before the fixture is destroyed, as the hooks point at its member.
  void TearDown() override { SetPrototypeResourceHooks(nullptr); }
  // Writes the whole object, so the result can be searched for an attribute together with its
  // name, such as "Texture=@Stone;".
  static std::string Written(RefKindHolder& holder) {
    TextOutputDataStream out;
    WriteObjectText(out, &holder, 0x4);
    return out.CopyText().CStr();
  }
  RefKindResources resources;
};

TEST_F(ResourceKindTest, HandleIsWrittenAsTheRowsNameAndReadBackForItsClass) {
  RefKindHolder holder;
  holder.texture = RsRef<RefKindTexture>(kStoneHandle);
  const std::string text = Written(holder);
  EXPECT_NE(text.find("Texture=@Stone;"), std::string::npos) << text;
  RefKindHolder copy;
  RefKindRead("Texture", copy, "@Stone;");
  EXPECT_EQ(copy.texture.Handle(), kStoneHandle);
  // Known as a mesh only, and not known at all.
  for (const char* other : {"@Rock;", "@Nothing;"}) {
    RefKindRead("Texture", copy, other);
    // A failed lookup overwrites the member: the Stone handle from the read above is replaced by
    // the null handle -16, not kept.
    EXPECT_EQ(copy.texture.Handle(), -16) << other;
  }
}

// The null handle and a row no file owns are both "@" and the delimiter:
// a reference written as nothing at all would leave its attribute without
// a value, and the next one would be read in its place.
TEST_F(ResourceKindTest, NullAndUnownedHandlesAreWrittenAsTheEmptyReference) {
  // -16 has no row behind it and 113 is row 7, which has no name. Both must give the same text.
  for (s32 handle : {-16, kOrphanHandle}) {
    SCOPED_TRACE(handle);
    RefKindHolder holder;
    holder.texture = RsRef<RefKindTexture>(handle);
    holder.after = 5;
    const std::string text = Written(holder);
    EXPECT_NE(text.find("Texture=@;"), std::string::npos) << text;
    RefKindHolder copy;
    // Starts with another handle, so the -16 below has to come from reading "@;".
    copy.texture = RsRef<RefKindTexture>(kStoneHandle);
    refltest::StreamReports reports;
    TextInputDataStream in(text.c_str());
    // Points at the existing object, so reading updates `copy` instead of making a new one.
    RTTIObject* object = &copy;
    ASSERT_TRUE(ReadObjectOfType(in, object, RefKindHolder::GetStaticType()));
    EXPECT_EQ(copy.texture.Handle(), -16);
    EXPECT_EQ(copy.after, 5);
    EXPECT_EQ(reports.Errors(), 0);
  }
  EXPECT_EQ(resources.resolved, 0) << "an empty name is never resolved";
}

TEST_F(ResourceKindTest, HandleEqualToItsDefaultIsStillWritten) {
  RefKindHolder holder;
  // The handle equals the default given with the attribute, and IsDefault still answers false, so
  // omitting defaults never drops it.
  EXPECT_FALSE(HolderAttribute("Texture")->IsDefault(holder.AttributeBase()));
  EXPECT_NE(Written(holder).find("Texture=@;"), std::string::npos);
}

TEST_F(ResourceKindTest, CompiledHandleIsItsFourBytesAppliedEvenWhenNull) {
  // "Stone" compiles to 81. "Rock" is no texture, so it compiles to the null handle -16, and
  // compiling still succeeds.
  for (const char* text : {"RefKindHolder{Texture=@Stone;}", "RefKindHolder{Texture=@Rock;}"}) {
    SCOPED_TRACE(text);
    CompiledAttributes record;
    TextInputDataStream in(text);
    ASSERT_TRUE(record.Compile(in, nullptr, RefKindHolder::GetStaticType()));
    // The handle goes into the bytes as it is and needs no entry among the values.
    ASSERT_EQ(record.Bytes.Count(), 4u);
    EXPECT_TRUE(record.Values.IsEmpty());
    s32 compiled;
    std::memcpy(&compiled, record.Bytes.Data(), 4);
    RefKindHolder holder;
    // 113 differs from both possible results, so equality below shows that applying wrote the
    // member, even for the null handle.
    holder.texture = RsRef<RefKindTexture>(kOrphanHandle);
    ASSERT_TRUE(record.Apply(holder.AttributeBase(), holder.GetType()));
    EXPECT_EQ(holder.texture.Handle(), compiled);
  }
}

TEST(ObjectPointerKind, ReadingIntoAnExistingObjectUpdatesItInPlace) {
  RefKindHolder holder;
  auto* timeline = new RefKindTimeline;
  timeline->tracks = 5;
  holder.timeline = timeline;
  RefKindRead("Timeline", holder, "RefKindTimeline{Length=2.5;};");
  // The same object is still there: Length changes to 2.5, while Tracks, absent from the text,
  // keeps its 5.
  EXPECT_EQ(holder.timeline, timeline);
  EXPECT_EQ(timeline->length, 2.5f);
  EXPECT_EQ(timeline->tracks, 5);
}

TEST(ObjectPointerKind, EmptyValueStoresNullWithoutDestroyingTheObject) {
  RefKindHolder holder;
  auto* timeline = new RefKindTimeline;
  holder.timeline = timeline;
  RefKindRead("Timeline", holder, ";");
  EXPECT_EQ(holder.timeline, nullptr);
  // Reading only cleared the pointer. The holder's destructor no longer knows the object, so the
  // test has to free it.
  delete timeline;
}

// A text that does not fit the member is reported (except an unknown
// class), skipped, and the member and the next attribute are untouched.
TEST(ObjectPointerKind, TextThatDoesNotFitKeepsTheMember) {
  struct Case {
    const char* text;
    // With an object in place the text must name exactly its class, so even a subclass is refused.
    // With a null member the class has to be one the pointer can hold.
    bool startWithObject;
    // Null means the case makes no claim about reports.
    const char* report;
  };
  const Case cases[] = {
      {"{Timeline=NoSuchClass{Length=1;};After=4;}", true, nullptr},
      {"{Timeline=RefKindEvent{Frame=1;};After=4;}", false, "'RefKindEvent' is not a 'RefKindTimeline'"},
      {"{Timeline=RefKindLongTimeline{Length=1;};After=4;}", true,
       "'RefKindLongTimeline' does not match object type 'RefKindTimeline'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RefKindHolder holder;
    RefKindTimeline* before = c.startWithObject ? new RefKindTimeline : nullptr;
    holder.timeline = before;
    refltest::StreamReports reports;
    TextInputDataStream in(c.text);
    ReadAttributes(holder.AttributeBase(), *RefKindHolder::GetAttributes(), in);
    EXPECT_EQ(holder.timeline, before);
    if (before != nullptr) {
      // Length=1 in the skipped block must not have reached the existing object.
      EXPECT_EQ(before->length, 0.0f);
    }
    EXPECT_EQ(holder.after, 4);
    if (c.report != nullptr) {
      EXPECT_TRUE(reports.Has(c.report));
    }
  }
}

TEST(ObjectPointerKind, CompiledValueMakesTheObjectOrUpdatesTheOneThere) {
  CompiledAttributes record;
  TextInputDataStream in("RefKindHolder{Timeline=RefKindLongTimeline{Length=4;};After=9;}");
  ASSERT_TRUE(record.Compile(in, nullptr, RefKindHolder::GetStaticType()));
  // Only Timeline takes up a value, holding a nested compiled record; After=9 adds none.
  ASSERT_EQ(record.Values.Count(), 1u);
  EXPECT_NE(record.Values[0].GetExact<CompiledAttributes>(), nullptr);

  RefKindHolder empty;
  ASSERT_TRUE(record.Apply(empty.AttributeBase(), empty.GetType()));
  ASSERT_NE(empty.timeline, nullptr);
  // The new object has the class named in the text, not the one the member is declared with.
  EXPECT_EQ(empty.timeline->GetType(), RefKindLongTimeline::GetStaticType());
  EXPECT_EQ(empty.timeline->length, 4.0f);

  RefKindHolder filled;
  // Has the same class as the compiled value, so it is updated in place: Length becomes 4, and
  // Tracks keeps its 2.
  auto* timeline = new RefKindLongTimeline;
  timeline->tracks = 2;
  filled.timeline = timeline;
  ASSERT_TRUE(record.Apply(filled.AttributeBase(), filled.GetType()));
  EXPECT_EQ(filled.timeline, timeline);
  EXPECT_EQ(timeline->length, 4.0f);
  EXPECT_EQ(timeline->tracks, 2);
  EXPECT_EQ(filled.after, 9);
}

TEST(ObjectPointerKind, CompiledClassWithoutFactoryLeavesTheMemberNullAndGoesOn) {
  CompiledAttributes record;
  TextInputDataStream in("RefKindHolder{Event=RefKindEvent{Frame=3;};After=9;}");
  ASSERT_TRUE(record.Compile(in, nullptr, RefKindHolder::GetStaticType()));
  RefKindHolder holder;
  // An object that cannot be made is not a failure of the whole apply. Its compiled value is
  // passed over and After still gets its 9.
  ASSERT_TRUE(record.Apply(holder.AttributeBase(), holder.GetType()));
  EXPECT_EQ(holder.event, nullptr);
  EXPECT_EQ(holder.after, 9);
}

TEST(ObjectPointerKind, SubObjectIsThePointedObjectMadeOnRequest) {
  const Attribute* timeline = HolderAttribute("Timeline");
  EXPECT_EQ(timeline->GetSubObjectType(), RefKindTimeline::GetStaticType());
  EXPECT_EQ(timeline->GetSubObjectTypeInfo(), TypeIdentityOf<RefKindTimeline>());
  RefKindHolder holder;
  // Without the request to create, a null pointer stays null and the holder is not changed.
  EXPECT_EQ(timeline->GetSubObject(holder.AttributeBase(), nullptr, false), nullptr);
  // Creates the object and stores it in the member, so the holder now owns it.
  void* made = timeline->GetSubObject(holder.AttributeBase(), nullptr, true);
  ASSERT_NE(holder.timeline, nullptr);
  // The result is the base that attribute offsets count from, ready to be passed to the object's
  // own attributes.
  EXPECT_EQ(made, holder.timeline->AttributeBase());
  // A class without factory cannot be made.
  EXPECT_EQ(HolderAttribute("Event")->GetSubObject(holder.AttributeBase(), nullptr, true), nullptr);
}

}  // namespace
