/*
 * Checks what SendMessage does with a message's lifetime and the global message hook, and which
 * route a message takes through an entity. TracedMessage reports its destruction through a flag
 * the test owns, while Receiver and the logging state and action append to the shared Events()
 * list, so a route can be compared as one ordered list. A message is created with a count of zero
 * and passed by address; the send holds a reference of its own while it delivers. The delivery
 * tests run in the ObjectModelTest fixture because they need a world and domains.
 */
#include "object/entity/message.h"

#include <gtest/gtest.h>

#include <functional>

#include "object/simulation/state_machine.h"
#include "tests/object/object_test_support.h"

namespace objtest {
namespace {

using Strings = std::vector<std::string>;

// A message that reports its own deletion.
class TracedMessage : public Message {
public:
  static constexpr const char* kTypeName = "MessageTestTracedMessage";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<TracedMessage>(&Message::GetStaticType, &ClassFactory<TracedMessage>,
                                           &RTTIObject::GetAttributes, kMEMTAG_Object);
  }
  // Points at a flag owned by the test, which must outlive the message. When it is null the
  // deletion goes unreported.
  bool* deleted = nullptr;
  ~TracedMessage() override {
    if (deleted != nullptr) *deleted = true;
  }
};

// The message comes from its type's factory with a count of zero, so nobody owns it until a send
// or an AddRef.
TracedMessage* NewTraced(bool* deleted) {
  auto* m = static_cast<TracedMessage*>(TracedMessage::GetStaticType()->CreateObject());
  m->deleted = deleted;
  return m;
}

// Records what it receives; may keep the message or act on the entity.
class Receiver : public RTTIObject {
public:
  explicit Receiver(std::string name) : name(std::move(name)) {}
  std::string name;
  bool keep = false;
  // Holds one reference once keep is set. The receiver never drops it, so the test must call
  // Release itself.
  Message* kept = nullptr;
  bool* deletedFlag = nullptr;
  bool sawAlive = false;
  std::function<void()> onMessage;
  void HandleMessage(Message* message) override {
    Events().push_back(name);
    // The message started at 0, so a count of 1 here is the reference SendMessage took before
    // calling the target.
    if (deletedFlag != nullptr) sawAlive = !*deletedFlag && message->GetRefCount() == 1;
    if (keep) {
      // Raises the count from 1 to 2, so the release that ends the send leaves 1 and the message
      // survives.
      message->AddRef();
      kept = message;
    }
    // Runs after the name is logged, so whatever the callback does to the entity comes later in
    // the log than this receiver.
    if (onMessage) onMessage();
  }
};

TEST(Message, OneNobodyKeepsIsDeletedInsideSendMessageAfterTheTargetHandledIt) {
  bool deleted = false;
  Receiver target("target");
  target.deletedFlag = &deleted;
  Message* m = NewTraced(&deleted);
  EXPECT_EQ(m->GetRefCount(), 0);
  SendMessage(&m, &target);
  EXPECT_TRUE(target.sawAlive);
  // Only the local flag may be read here, since the message itself no longer exists.
  EXPECT_TRUE(deleted);
}

TEST(Message, AReceiverThatRaisesTheCountKeepsItUntilItLowersItAgain) {
  bool deleted = false;
  Receiver target("target");
  target.keep = true;
  Message* m = NewTraced(&deleted);
  SendMessage(&m, &target);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(target.kept->GetRefCount(), 1);
  // Drops the last reference, 1 to 0, which deletes the message at once.
  target.kept->Release();
  EXPECT_TRUE(deleted);
}

TEST(Message, ANullTargetReceivesNothingButTheMessageIsStillReleased) {
  bool deleted = false;
  int hookCalls = 0;
  // The hook is a lambda without captures, so it reaches the local counter through a static
  // pointer.
  static int* s_hookCalls = nullptr;
  s_hookCalls = &hookCalls;
  SetMessageHook([](Message*, RTTIObject*) { ++*s_hookCalls; });
  Message* m = NewTraced(&deleted);
  SendMessage(&m, nullptr);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(hookCalls, 0);
  // Covers a pointer that holds null and then no pointer at all. Nothing is asserted for either;
  // returning normally is the check.
  Message* none = nullptr;
  SendMessage(&none, nullptr);
  SendMessage(nullptr, nullptr);
  // The hook has to go before the test returns, because s_hookCalls points at a local variable.
  SetMessageHook(nullptr);
}

TEST(Message, TheHookSeesMessageAndTargetBeforeTheDelivery) {
  static Strings* s_log = nullptr;
  Strings log;
  s_log = &log;
  SetMessageHook([](Message* m, RTTIObject*) {
    s_log->push_back(std::string("hook:") + m->GetType()->Name.Text());
  });
  Events().clear();
  Receiver target("target");
  // Hook and target both write to the local log, which gives their relative order. The receiver's
  // own entry in Events() is not compared here.
  target.onMessage = [&] { log.push_back("target"); };
  Message* m = static_cast<Message*>(DummyMessage::GetStaticType()->CreateObject());
  SendMessage(&m, &target);
  SetMessageHook(nullptr);
  EXPECT_EQ(log, (Strings{"hook:DummyMessage", "target"}));
}

TEST(Message, ObjectModelMessagesAreMadeByNameWithEmptyReferencesAndNoDetail) {
  const char* names[] = {"DummyMessage", "SimulationStatusMessage", "KilledMessage", "TeamChangedMessage",
                         "TeamMateAddedMessage", "TeamMateRemovedMessage", "PhysicsStateChanged",
                         "PhysicsStopRootMotion", "HideMessage", "UnhideMessage", "ResourceChangedMessage", "InteractionMessage",
                         "BeginImpactReflexMessage", "EndImpactReflexMessage"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    RTTIObject* object = RTTIType::CreateObjectByName(N(name));
    ASSERT_NE(object, nullptr);
    auto* m = static_cast<Message*>(object);
    EXPECT_TRUE(IsA(m->GetType(), Message::GetStaticType()));
    EXPECT_EQ(m->GetType()->MemTag, u32(kMEMTAG_Object));
    EXPECT_EQ(m->GetRefCount(), 0);
    EXPECT_EQ(m->GetSender(), nullptr);
    EXPECT_TRUE(m->GetDetailName().IsEmpty());
    // No reference was ever taken, so a direct delete is the right way to end the message.
    delete m;
  }
  auto* killed = static_cast<KilledMessage*>(RTTIType::CreateObjectByName(N("KilledMessage")));
  // An entity reference that was never set reads back as handle -1, not 0.
  EXPECT_EQ(killed->m_entity0.GetHandle(), -1);
  EXPECT_EQ(killed->m_entity1.GetHandle(), -1);
  delete killed;
  EXPECT_EQ(RTTIType::CreateObjectByName(N("Message")), nullptr);  // no factory
}

// A state and an action that log what they receive.
struct LoggingState : KW::State {
  static constexpr const char* kTypeName = "MessageTestLoggingState";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<LoggingState>(&KW::State::GetStaticType, &ClassFactory<LoggingState>,
                                          &RTTIObject::GetAttributes, kMEMTAG_Entity);
  }
  void HandleMessage(Message*) override { Events().push_back("state"); }
};

struct LoggingAction : Action {
  // The status is written directly, so an action can count as running without ever having been
  // started.
  explicit LoggingAction(std::string name, s32 status) : name(std::move(name)) { m_status = status; }
  std::string name;
  void HandleMessage(Message*) override { Events().push_back(name); }
};

class MessageDelivery : public ObjectModelTest {};

TEST_F(MessageDelivery, GoesToListenersThenEachComponentItsStateRootActionAndRunningChain) {
  Entity* e = NewEntity();
  Receiver first("listener1"), second("listener2");
  e->AddListener(&first);
  e->AddListener(&second);
  // A listener that removes itself and the next one still lets both receive
  // this message.
  first.onMessage = [&] {
    e->RemoveListener(&first);
    e->RemoveListener(&second);
  };

  auto* a = Make<TestGameplay>("A");
  a->AddState(static_cast<KW::State*>(LoggingState::GetStaticType()->CreateObject()));
  // Finds the state by its registered type name, so the state has to be added first and the text
  // must equal kTypeName.
  a->GetStateMachine()->SetState(N("MessageTestLoggingState"));
  Action& root = a->GetStateMachine()->GetRootAction();
  // The tree is root -> x -> y -> z, with "later" queued beside x. Delivery follows the first
  // child while it is running: x and y log, z ends the chain because it is NotStarted, and "later"
  // is skipped although it is running.
  auto* x = new LoggingAction("x", Action::kSTATUS_Running);
  auto* y = new LoggingAction("y", Action::kSTATUS_Running);
  auto* z = new LoggingAction("z", Action::kSTATUS_NotStarted);
  auto* later = new LoggingAction("later", Action::kSTATUS_Running);
  root.QueueChild(x);
  root.QueueChild(later);  // not first: never reached
  x->QueueChild(y);
  y->QueueChild(z);  // not running: the chain stops above it
  e->AddComponent(a);
  e->AddComponent(Make<TestTeam>("B"));
  // Adding the components has already logged their attachment hooks, which would otherwise precede
  // the expected list.
  Events().clear();

  Message* m = static_cast<Message*>(DummyMessage::GetStaticType()->CreateObject());
  SendMessage(&m, e);
  // The root action is a plain Action and logs nothing of its own.
  EXPECT_EQ(Events(), (Strings{"listener1", "listener2", "A.message", "state", "x", "y", "B.message"}));
  // Both removals took effect, even though the second listener still received the message in
  // progress.
  EXPECT_EQ(e->GetListeners().Count(), 0u);
}

TEST_F(MessageDelivery, AComponentAddedDuringDeliveryIsReachedInTheSameDelivery) {
  Entity* e = NewEntity();
  Receiver listener("listener");
  e->AddListener(&listener);
  // Listeners are served before components, so "late" joins the entity before its components are
  // reached.
  listener.onMessage = [&] { e->AddComponent(Make<TestSkeleton>("late")); };
  e->AddComponent(Make<TestGameplay>("A"));
  Events().clear();

  Message* m = static_cast<Message*>(DummyMessage::GetStaticType()->CreateObject());
  SendMessage(&m, e);
  Strings delivered;
  // Adding a component during delivery also logs its lifecycle hooks. Keeping just the listener
  // and ".message" entries leaves the delivery order.
  for (const std::string& event : Events())
    if (event.find(".message") != std::string::npos || event == "listener") delivered.push_back(event);
  EXPECT_EQ(delivered, (Strings{"listener", "A.message", "late.message"}));
}

TEST_F(MessageDelivery, AnEntityWithNothingToDeliverToStillDeletesTheMessage) {
  Entity* e = NewEntity();
  bool deleted = false;
  Message* m = NewTraced(&deleted);
  SendMessage(&m, e);
  EXPECT_TRUE(deleted);
}

}  // namespace
}  // namespace objtest
