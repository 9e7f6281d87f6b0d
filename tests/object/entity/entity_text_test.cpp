// Entities, components and domains as reflected object text: the entity's
// world and components, the components' "States", the domains' attributes.
#include <gtest/gtest.h>

#include <string>

#include "core/log/log.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/object_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/state_machine.h"
#include "tests/object/object_test_support.h"

using namespace objtest;

namespace {

// A component whose list is Component's ("States"), and two states.
class TextStatesComponent : public Component {
public:
  static constexpr const char* kTypeName = "TextStatesComponent";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<TextStatesComponent>(&Component::GetStaticType,
                                                 &ClassFactory<TextStatesComponent>,
                                                 &TextStatesComponent::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() {
    // With null in place of a function that adds attributes, the list holds just what Component
    // contributes.
    return ClassAttributeList<TextStatesComponent, Component>(nullptr);
  }
  // Base constructors run first, so without this line the object would keep whatever type they
  // left and would not be written under its own class name.
  TextStatesComponent() { Type = GetStaticType(); }
};

class TextIdle : public KW::State {
public:
  static constexpr const char* kTypeName = "TextIdle";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<TextIdle>(&KW::State::GetStaticType, &ClassFactory<TextIdle>,
                                      &TextIdle::GetAttributes, kMEMTAG_Entity);
  }
  static Array<Attribute*>* GetAttributes() {
    // Adds one attribute that ties the text name Wait to the field by its offset, so reading and
    // writing text reach the field without an accessor.
    return ClassAttributeList<TextIdle, KW::State>([](Array<Attribute*>& list) {
      AddAttribute(list, new (kMEMTAG_Attribute)
                             ReferenceAttribute<f32>(KW_ATTRIBUTE_OFFSET(TextIdle, wait), "Wait"));
    });
  }
  TextIdle() { Type = GetStaticType(); }
  f32 wait = 0.0f;
};

class TextChase : public KW::State {
public:
  static constexpr const char* kTypeName = "TextChase";
  static RTTIType* GetStaticType() {
    // Has no attributes of its own and borrows the list of KW::State, so it appears in text as a
    // bare TextChase{}.
    return StaticTypeRecord<TextChase>(&KW::State::GetStaticType, &ClassFactory<TextChase>,
                                       &KW::State::GetAttributes, kMEMTAG_Entity);
  }
  TextChase() { Type = GetStaticType(); }
};

// Text refers to classes by name, and a name can be found only once its type record exists.
// Building this object during static initialization creates all three records before a test runs.
struct Registered {
  Registered() {
    TextStatesComponent::GetStaticType();
    TextIdle::GetStaticType();
    TextChase::GetStaticType();
  }
} s_registered;

// Collects the stream's reports so that expected ones stay off the console.
struct QuietStream {
  // The log keeps this address as the user pointer, so the object must stay where it is while it
  // listens. The destructor unregisters the same pair.
  QuietStream() { Log::AddListener(&Collect, this); }
  ~QuietStream() { Log::RemoveListener(this, &Collect); }
  // The log calls a plain function, so the object comes back through self. Lines from other
  // channels are passed over.
  static void Collect(void* self, int channel, int, const char* line) {
    if (channel == kLOGCHAN_Stream) static_cast<QuietStream*>(self)->text += line;
  }
  std::string text;
};

class EntityText : public ObjectModelTest {
protected:
  // A world named in text is looked up through the global manager, so the fixture's world has to
  // belong to one before anything is read.
  void SetUp() override {
    ObjectModelTest::SetUp();
    manager = new SimulationManager();
    manager->AddWorld(world);  // the manager deletes it
    SimulationManager::SetGlobal(manager);
  }
  // The global pointer is reset before the manager goes. Deleting the manager also deletes the
  // world, so world is cleared before the base TearDown can use it.
  void TearDown() override {
    SimulationManager::SetGlobal(nullptr);
    delete manager;
    world = nullptr;
    ObjectModelTest::TearDown();
  }
  SimulationManager* manager = nullptr;
};

std::string Write(RTTIObject* object) {
  TextOutputDataStream out;
  WriteObjectText(out, object);
  return out.GetText();
}

}  // namespace

TEST_F(EntityText, WorldAndComponentsRoundTripAndTheWorldComesFirst) {
  Entity* entity = NewEntity();
  entity->AddComponent(Make<TestTeam>("team"));
  entity->AddComponent(Make<TestGameplay>("play"));
  const std::string text = Write(entity);
  // Attributes are applied in the order they stand in the text, so World has to come before
  // Components. The tags given to Make are no attributes and don't appear.
  EXPECT_EQ(text, "Entity{World=WORLD_Game;Components=[CoTeam{},TestGameplayComponent{}];}");

  TextInputDataStream in(text.c_str());
  // A null object makes ReadObjectText create one of the class named in the text. Given an
  // existing object, it fills that one instead, as the states test below does.
  RTTIObject* object = nullptr;
  ASSERT_TRUE(ReadObjectText(in, object));
  EXPECT_FALSE(in.HasErrors());
  auto* back = static_cast<Entity*>(object);
  EXPECT_EQ(back->GetWorld(), manager->GetWorld(WORLD_Game));
  ASSERT_EQ(back->GetComponentCount(), 2u);
  EXPECT_EQ(back->GetComponentAt(0)->GetType(), TestTeam::GetStaticType());
  // The world was there when the components arrived: they are in its lists.
  EXPECT_GE(world->GetOtherComponents().Find(back->GetComponentAt(1)), 0);
  EXPECT_EQ(Write(back), text);
}

TEST_F(EntityText, EntityOutsideAnyWorldWritesOnlyItsComponents) {
  auto* entity = static_cast<Entity*>(Entity::GetStaticType()->CreateObject());
  // Outside a world the World attribute is left out altogether, whereas an empty component list is
  // still written as [].
  EXPECT_EQ(Write(entity), "Entity{Components=[];}");
  delete entity;
}

TEST_F(EntityText, ComponentListElementsThatAreNoComponentsAreLeftOut) {
  QuietStream quiet;
  // Three elements: an object of the wrong kind, an empty one and a team component. The first two
  // are dropped and the read still succeeds with one component.
  TextInputDataStream in("Entity{Components=[Domain{DomainName=x;},,CoTeam{}];}");
  RTTIObject* object = nullptr;
  ASSERT_TRUE(ReadObjectText(in, object));
  auto* entity = static_cast<Entity*>(object);
  ASSERT_EQ(entity->GetComponentCount(), 1u);
  EXPECT_EQ(entity->GetComponentAt(0)->GetType(), TestTeam::GetStaticType());
  EXPECT_NE(quiet.text.find("'Domain' is not a 'Component'"), std::string::npos);
  delete entity;
  // The entity was in no world that would flush for it, so the queue of destroyed components is
  // emptied by hand.
  FlushDestroyedComponents();
}

TEST_F(EntityText, StatesCompileApplyAndReadAsListsOfStateObjects) {
  QuietStream quiet;
  auto* component = static_cast<TextStatesComponent*>(TextStatesComponent::GetStaticType()->CreateObject());
  TextInputDataStream in("TextStatesComponent{States=[TextIdle{Wait=2;},TextChase{}];}");
  CompiledAttributes record;
  // Compile turns the text into a record without touching the component. Apply then fills the
  // component from that record, so the two can fail separately.
  ASSERT_TRUE(record.Compile(in, nullptr, Component::GetStaticType()));
  ASSERT_TRUE(record.Apply(component->AttributeBase(), component->GetType()));
  Array<KW::State*> states = component->GetStates();
  ASSERT_EQ(states.Count(), 2u);
  EXPECT_EQ(states[0]->GetType(), TextIdle::GetStaticType());
  EXPECT_EQ(static_cast<TextIdle*>(states[0])->wait, 2.0f);
  // Applying the list also makes the component the owner of its states.
  EXPECT_EQ(states[1]->GetOwner(), component);

  // Read from text, an element that is no state is left out.
  RTTIObject* object = component;
  // Because object already points to the component, this read replaces its list: two states remain
  // afterwards, not four. The order follows the text, with the Domain element closed up, so
  // TextIdle ends at index 1.
  TextInputDataStream text("TextStatesComponent{States=[TextChase{},Domain{},TextIdle{Wait=5;}];}");
  ASSERT_TRUE(ReadObjectText(text, object));
  states = component->GetStates();
  ASSERT_EQ(states.Count(), 2u);
  EXPECT_EQ(states[1]->GetType(), TextIdle::GetStaticType());
  EXPECT_NE(quiet.text.find("'Domain' is not a 'State'"), std::string::npos);
  EXPECT_EQ(Write(component), "TextStatesComponent{States=[TextChase{},TextIdle{Wait=5;}];}");

  // An empty list takes the states away but leaves the state machine in place, with no current
  // state.
  component->SetStates(Array<KW::State*>());
  ASSERT_NE(component->GetStateMachine(), nullptr);
  EXPECT_EQ(component->GetStates().Count(), 0u);
  EXPECT_EQ(component->GetStateMachine()->GetCurrentState(), nullptr);

  CompiledAttributes bad;
  // An object stands where a list has to begin, so Compile stops at the missing bracket and fails.
  // That is stricter than for a wrong element inside a list, which is merely dropped.
  TextInputDataStream noList("TextStatesComponent{States=TextIdle{};}");
  EXPECT_FALSE(bad.Compile(noList, nullptr, Component::GetStaticType()));
  EXPECT_NE(quiet.text.find("expected token '[', got something else"), std::string::npos);
  delete component;
}

TEST_F(EntityText, DomainsWriteTheirNameAndPersistence) {
  auto* domain = static_cast<Domain*>(Domain::GetStaticType()->CreateObject());
  domain->SetContainsPersistentEntities(false);
  const std::string text = Write(domain);
  // Searches for single attributes instead of comparing the whole text, so the check doesn't
  // depend on what else a domain writes. The text is printed if the search fails.
  EXPECT_NE(text.find("DomainName=DefaultDomain;"), std::string::npos) << text;
  EXPECT_NE(text.find("ContainsPersistentEntities=0;"), std::string::npos) << text;
  RTTIObject* object = nullptr;
  TextInputDataStream in("Domain{ContainsPersistentEntities=1;}");
  ASSERT_TRUE(ReadObjectText(in, object));
  EXPECT_TRUE(static_cast<Domain*>(object)->ContainsPersistentEntities());
  // Both domains were created without a world, so the test owns them and deletes each one.
  delete object;
  delete domain;
}
