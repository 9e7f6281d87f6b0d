/*
 * Steps a tree of queued actions. Tick updates an action and then lets RunChildren start, tick and
 * pop the heads of its queue, each head doing the same for its own children. Hooks called on the
 * way may change statuses or clear queues, so m_status is read again after such calls. A queue
 * owns its children and deletes them in PopHead, ClearQueue or the destructor.
 */
#include "object/simulation/action.h"

#include "object/reflection/attribute.h"

RTTIType* Action::GetStaticType() {
  return StaticTypeRecord<Action>(&RTTIObject::GetStaticType, &ClassFactory<Action>,
                                  &Action::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* Action::GetAttributes() {
  return ClassAttributeList<Action, RTTIObject>(nullptr);
}

Action::Action()
    : m_status(kSTATUS_NotStarted),
      m_firstChild(nullptr),
      m_lastChild(nullptr),
      m_next(nullptr),
      m_previous(nullptr),
      m_owner(nullptr) {
  Type = GetStaticType();
}

Action::~Action() {
  ClearQueue();
  delete m_firstChild;
  m_firstChild = m_lastChild = nullptr;
}

s32 Action::Update(f32) { return kSTATUS_Running; }

s32 Action::OnChildrenDone(f32) { return kSTATUS_Succeeded; }

bool Action::OnChildFailed(Action*) { return true; }

void Action::OnChildSucceeded(Action*) {}

bool Action::EndsRunWhenIdle() { return true; }

s32 Action::Tick(f32 dt) {
  m_status = Update(dt);
  if (m_status != kSTATUS_Running) return m_status;
  s32 children = RunChildren(dt);
  // The status is tested again because a failed child or a hook may have ended this action during
  // the run.
  if (m_status == kSTATUS_Running && children == kSTATUS_Succeeded) {
    m_status = OnChildrenDone(dt);
    if (m_status != kSTATUS_Running) return m_status;
    // Work that OnChildrenDone queued starts in this same step. If the queue runs dry again,
    // OnChildrenDone waits for the next Tick.
    RunChildren(dt);
  }
  return m_status;
}

s32 Action::RunChildren(f32 dt) {
  bool stop = false;
  for (;;) {
    Action* head = m_firstChild;
    if (head == nullptr || stop) return kSTATUS_Succeeded;
    // Asked before the head runs, since the head may be deleted below. Success or a finished head
    // clears the flag, but a tolerated failure does not: with the base answer of true, the next
    // child then waits for another RunChildren call.
    stop = head->EndsRunWhenIdle();
    if (head->m_status == kSTATUS_NotStarted) {
      // Set before Start so that Start can override it: if it calls Succeed, the status read below
      // is 2 and Tick is skipped.
      head->m_status = kSTATUS_Running;
      head->Start();
    }
    s32 status = head->m_status;
    if (status == kSTATUS_Running) status = head->Tick(dt);
    switch (status) {
      case kSTATUS_Running:
        return kSTATUS_Running;
      case kSTATUS_Succeeded:
        OnChildSucceeded(head);
        PopHead();
        stop = false;
        break;
      case kSTATUS_Failed: {
        bool fails = OnChildFailed(head);
        PopHead();
        if (fails) {
          Fail();
          return kSTATUS_Failed;
        }
        break;
      }
      case kSTATUS_Finished:
        PopHead();
        stop = false;
        break;
      default:
        // A subclass's own status: the same head again, which ends the run
        // at once when it asked to.
        break;
    }
  }
}

void Action::PopHead() {
  Action* head = m_firstChild;
  if (head == nullptr) return;
  // Succeeded and failed heads are aborted too, so their Stop runs. A finished head was already
  // stopped, or had not started.
  if (head->m_status != kSTATUS_NotStarted && head->m_status != kSTATUS_Finished) head->Abort();
  // Clearing a queue always keeps its head, so the head is still first.
  m_firstChild = head->m_next;
  if (m_firstChild != nullptr)
    m_firstChild->m_previous = nullptr;
  else
    m_lastChild = nullptr;
  head->m_next = head->m_previous = nullptr;
  delete head;
}

Action* Action::GetActiveChild() const {
  for (Action* child = m_firstChild; child != nullptr; child = child->m_next)
    if (child->m_status != kSTATUS_Finished) return child;
  return nullptr;
}

// The child must be heap-allocated and in no other queue, since its links are overwritten. The
// owner is copied once: a later SetOwner does not reach it.
void Action::QueueChild(Action* child) {
  child->m_owner = m_owner;
  child->m_next = nullptr;
  child->m_previous = m_lastChild;
  if (m_lastChild != nullptr)
    m_lastChild->m_next = child;
  else
    m_firstChild = child;
  m_lastChild = child;
}

void Action::ClearQueue() {
  Action* head = m_firstChild;
  if (head == nullptr) return;
  switch (head->m_status) {
    case kSTATUS_NotStarted:
      head->m_status = kSTATUS_Finished;
      break;
    case kSTATUS_Running:
    case kSTATUS_Succeeded:
    case kSTATUS_Failed:
      head->Abort();
      // Abort leaves the status at not started, which would make the next run start the head
      // again.
      head->m_status = kSTATUS_Finished;
      break;
    default:
      break;
  }
  Action* next = head->m_next;
  while (next != nullptr) {
    Action* after = next->m_next;
    next->m_next = next->m_previous = nullptr;
    delete next;
    next = after;
  }
  head->m_next = nullptr;
  // With A running and B and C behind it, only A is left, finished. If D is queued now, the next
  // run pops A and starts D straight away.
  m_lastChild = head;
}

void Action::Abort() {
  Stop();
  ClearQueue();
  m_status = kSTATUS_NotStarted;
}

void ActionChainHandleMessage(Action* action, Message* message) {
  while (action != nullptr && action->GetStatus() == Action::kSTATUS_Running) {
    action->HandleMessage(message);
    // Read after the message was handled, so the chain follows the queue as the handler left it. A
    // finished head ends the delivery, even with new work queued behind it.
    action = action->GetFirstChild();
  }
}
