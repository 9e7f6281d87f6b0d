/*
 * Puts speech into an action queue. SayLineAction hands its line to the speaker's voice in Start,
 * adds the animations to the speaker's blend stack, and then waits in one of two ways: for a
 * SleepAction child to run out, or for HandlePlayerInput to set done. PlayDialogSetAction starts a
 * whole set and waits for the voice to report it by name. Both register themselves with objects
 * they do not own (blend nodes, the player's controller, the voice), so Stop and the destructors
 * have to take those registrations back.
 */
#include "game/mission/dialog/dialog_actions.h"

#include "anim/blend/blend_node_control.h"
#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "app/input/virtual_gamepad.h"
#include "game/mission/dialog/dialog_set_library.h"
#include "game/mission/voice/co_voice.h"
#include "game/player/co_controller_player.h"
#include "game/player/co_controller_wisp_player.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/sleep_action.h"
#include "ui/localisation/line_database.h"
#include "ui/lv_hud.h"

namespace {

// The characters of a UTF-8 text (continuation bytes do not count).
u32 CountCharacters(const char* text) {
  u32 count = 0;
  // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 for them. The two
  // bytes of "é", 0xC3 and 0xA9, mask to 0xC0 and 0x80 and count as one character.
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c)
    if ((*c & 0xC0u) != 0x80u) ++count;
  return count;
}

// The player controller of the first entity of the game world that has
// one, or null.
CoControllerPlayer* FirstPlayerController() {
  SimulationManager* manager = SimulationManager::Get();
  SimWorld* world = manager != nullptr && manager->GetWorldCount() > 0 ? manager->GetWorld(0) : nullptr;
  if (world == nullptr) return nullptr;
  Array<Component*> controllers;
  world->GetComponentsOfType(CoControllerPlayer::GetStaticType(), controllers);
  for (Component* component : controllers) {
    Entity* owner = component->GetOwner();
    if (owner != nullptr && !owner->IsDeleteQueued()) return static_cast<CoControllerPlayer*>(component);
  }
  return nullptr;
}

CoControllerWispPlayer* WispControllerOf(EntityRef& player) {
  Entity* entity = player.Get();
  return entity != nullptr ? entity->GetComponent<CoControllerWispPlayer>() : nullptr;
}

}  // namespace

CoVoice* LiveVoiceOf(Entity* entity) {
  if (entity == nullptr || entity->IsDeleteQueued()) return nullptr;
  return entity->GetComponent<CoVoice>();
}

// ---- SayLineAction ----------------------------------------------------------------------------------------

RTTIType* SayLineAction::GetStaticType() {
  return StaticTypeRecord<SayLineAction>(&Action::GetStaticType, &ClassFactory<SayLineAction>,
                                         &SayLineAction::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* SayLineAction::GetAttributes() { return ClassAttributeList<SayLineAction, Action>(nullptr); }

SayLineAction::SayLineAction() { Type = GetStaticType(); }

SayLineAction::SayLineAction(Entity* speaker_, LineCode lineCode_, s32 priority_, const Name& bubbleName_,
                             SayLinePlacementHint bubblePlacement_, const vec2& bubbleOffset_, bool waitForInput_,
                             RsRef<AnimResource> transitionBodyAnim_, RsRef<AnimResource> bodyAnim_,
                             RsRef<AnimResource> faceAnim_, bool faceLoops_, bool localSpeakerOnly_,
                             bool leaveBodyAnim_, s32 faceLayer_, s32 bodyLayer_)
    : lineCode(lineCode_),
      priority(priority_),
      bubbleName(bubbleName_),
      bubblePlacement(bubblePlacement_),
      bubbleOffset(bubbleOffset_),
      faceLoops(faceLoops_),
      leaveBodyAnim(leaveBodyAnim_),
      localSpeakerOnly(localSpeakerOnly_),
      waitForInput(waitForInput_),
      bodyAnim(bodyAnim_),
      faceAnim(faceAnim_),
      transitionBodyAnim(transitionBodyAnim_),
      bodyLayer(bodyLayer_),
      faceLayer(faceLayer_) {
  Type = GetStaticType();
  speaker.Assign(speaker_);
}

SayLineAction::SayLineAction(Entity* speaker_, const SoundCue& soundCue_, s32 priority_, const Name& bubbleName_,
                             SayLinePlacementHint bubblePlacement_, const vec2& bubbleOffset_,
                             RsRef<AnimResource> transitionBodyAnim_,
                             RsRef<AnimResource> bodyAnim_, RsRef<AnimResource> faceAnim_, bool faceLoops_,
                             bool localSpeakerOnly_, bool leaveBodyAnim_, s32 faceLayer_, s32 bodyLayer_)
    : SayLineAction(speaker_, LineCode(), priority_, bubbleName_, bubblePlacement_, bubbleOffset_, false,
                    transitionBodyAnim_, bodyAnim_, faceAnim_, faceLoops_, localSpeakerOnly_, leaveBodyAnim_,
                    faceLayer_, bodyLayer_) {
  // The empty LineCode passed above sends Start down the sound-cue path, and with waitForInput
  // false the line gets the timed pause. Of the cue, the name alone is kept.
  soundCue.Name = soundCue_.Name;
}

SayLineAction::~SayLineAction() {
  // Nodes still playing would call a freed action when they end or go.
  DetachNodes();
  UnregisterInputListener();
}

f32 SayLineAction::PauseForLine(LineCode code) {
  const LineDatabase* lines = LineDatabase::Get();
  if (!code.IsValid() || lines == nullptr || !lines->Contains(code)) return kNoTextPause;
  const char* text = LineCode::GetText(code);
  const f32 pause = kSecondsPerCharacter * f32(text != nullptr ? CountCharacters(text) : 0u);
  // Forty characters give 3 s; ten give 0.75 s, which is raised to 1.5 s. The minimum applies up
  // to 20 characters, and also to a known code whose text is null, since that counts as 0.
  return pause > kMinimumPause ? pause : kMinimumPause;
}

BlendStack* SayLineAction::SpeakerStack() {
  Entity* entity = speaker.Get();
  CoSkeleton* skeleton = entity != nullptr ? entity->GetComponent<CoSkeleton>() : nullptr;
  return skeleton != nullptr ? skeleton->GetRootSkeleton() : nullptr;
}

void SayLineAction::PlayNode(BlendNode_Control** slot, BlendStack* stack, RsRef<AnimResource> animation, s32 layer,
                             bool looping, bool listenComplete) {
  auto* node = new BlendNode_Control(animation, looping, Name::Intern("Root"), 0, false);
  node->deleteListener = this;
  if (listenComplete) node->completeListener = this;
  // Held before it is added: a layer the stack refuses deletes the node at
  // once, and OnDelete must find it to forget it.
  *slot = node;
  stack->AddNode(layer, node, kBlendTime, kBlendTime, -1.0f);
}

void SayLineAction::Start() {
  Entity* entity = speaker.Get();
  CoVoice* voice = LiveVoiceOf(entity);
  // A speaker that is gone or cannot speak fails the action at its update.
  if (voice == nullptr) return;

  // A valid code wins over a cue, so a line that carries both is said by its code, with the bubble
  // settings.
  if (!lineCode.IsValid() && !soundCue.Name.IsEmpty()) {
    started = voice->PlayVoiceLine(soundCue, LineCode(), priority, 1.0f, localSpeakerOnly, nullptr);
  } else {
    started = voice->SayLineWithBubble(lineCode, priority, bubblePlacement, bubbleName, bubbleOffset, waitForInput,
                                       localSpeakerOnly, nullptr);
  }

  if (started) {
    if (BlendStack* stack = SpeakerStack()) {
      // The transition comes first when there is one, and the body then waits for OnComplete. In
      // either case StopAll gives the nodes already on the layer the same 0.1 s to fade out as the
      // new node has to blend in.
      if (transitionBodyAnim.IsValid()) {
        if (BlendLayer* layer = stack->GetLayer(bodyLayer)) layer->StopAll(kBlendTime);
        PlayNode(&transitionNode, stack, transitionBodyAnim, bodyLayer, false, true);
      } else if (bodyAnim.IsValid()) {
        if (BlendLayer* layer = stack->GetLayer(bodyLayer)) layer->StopAll(kBlendTime);
        PlayNode(&bodyNode, stack, bodyAnim, bodyLayer, leaveBodyAnim, false);
      }
      if (faceAnim.IsValid()) {
        // The face does not go through PlayNode because its node has another name and needs its
        // joint mask before it joins the stack. The slot is filled before AddNode for the same
        // reason as in PlayNode.
        auto* node = new BlendNode_Control(faceAnim, faceLoops, Name::Intern("Head"), 0, false);
        CoSkeleton* skeleton = entity->GetComponent<CoSkeleton>();
        if (skeleton != nullptr && !skeleton->FaceJoints.IsEmpty()) node->SetJointMask(skeleton->FaceJoints);
        node->deleteListener = this;
        faceNode = node;
        stack->AddNode(faceLayer, node, kBlendTime, kBlendTime, -1.0f);
      }
    }
  }

  // The player is remembered even for a line that does not wait, because Stop reaches the HUD
  // through it to clear the talk bubble. This has to come before RegisterInputListener, which
  // finds the controller through listeningPlayer.
  if (CoControllerPlayer* controller = FirstPlayerController()) listeningPlayer.Assign(controller->GetOwner());

  if (waitForInput) {
    RegisterInputListener();
  } else {
    // Setting done this early does not end the line: OnChildrenDone reads it once the sleep child
    // has finished. A line that waits for input queues no child, so OnChildrenDone keeps returning
    // running until a button press sets done.
    done = true;
    QueueChild(new SleepAction(PauseForLine(lineCode)));
  }
}

s32 SayLineAction::Update(f32) { return started ? kSTATUS_Running : kSTATUS_Failed; }

s32 SayLineAction::OnChildrenDone(f32) { return done ? kSTATUS_Succeeded : kSTATUS_Running; }

void SayLineAction::HandlePlayerInput(const VirtualGamepad& pad) {
  for (s32 button = 0; button < VirtualGamepad::kButtonCount; ++button) {
    if (pad.WasJustPressed(button)) {
      done = true;
      return;
    }
  }
}

void SayLineAction::OnComplete(BlendNode* node) {
  // The body starts here only when the node that ended is the held transition, no body node is
  // playing yet and there is a body animation to play. The transition keeps its slot until
  // OnDelete clears it.
  if (node == nullptr || node != transitionNode || bodyNode != nullptr || !bodyAnim.IsValid()) return;
  BlendStack* stack = SpeakerStack();
  if (stack == nullptr) return;
  PlayNode(&bodyNode, stack, bodyAnim, bodyLayer, true, false);
}

bool SayLineAction::OnDelete(BlendNode* node) {
  // A deleted node has to leave its slot, or Stop would later pass a dangling pointer to the
  // stack.
  if (node == faceNode) faceNode = nullptr;
  if (node == bodyNode) bodyNode = nullptr;
  if (node == transitionNode) transitionNode = nullptr;
  return true;
}

void SayLineAction::Stop() {
  if (listeningPlayer.Get() != nullptr) {
    UnregisterInputListener();
    Entity* entity = speaker.Get();
    // The campaign's controller makes its HUD an LVHUD.
    CoControllerWispPlayer* controller = WispControllerOf(listeningPlayer);
    auto* hud = controller != nullptr ? static_cast<LVHUD*>(controller->GetHUD()) : nullptr;
    // The bubble is cleared only while it belongs to this speaker, so a bubble that another
    // character has opened since then stays up.
    if (entity != nullptr && hud != nullptr && hud->ShowsTalkBubbleFor(entity))
      hud->SetTalkBubble(nullptr, nullptr, entity, true, kSLPH_NONE, Name(), vec2(0.0f, 0.0f));
  }

  BlendStack* stack = SpeakerStack();
  // With no stack there is nothing to fade, but nodes that are still held must stop pointing at
  // this action.
  if (stack == nullptr) {
    DetachNodes();
    return;
  }
  // TakeNode clears the slot and both listeners before the stack is asked to stop the node, so the
  // stop cannot call back into this action.
  if (BlendNode_Control* node = TakeNode(transitionNode)) stack->StopNode(node, kStopBlendOutTime);
  // With leaveBodyAnim set, the node is let go but not stopped, and it plays on without this
  // action.
  if (BlendNode_Control* node = TakeNode(bodyNode)) {
    if (!leaveBodyAnim) stack->StopNode(node, kStopBlendOutTime);
  } else if (bodyAnim.IsValid() && leaveBodyAnim && started) {
    // The transition never handed over: the body animation is left running
    // on its own, with nobody listening.
    auto* node = new BlendNode_Control(bodyAnim, true, Name::Intern("Root"), 0, false);
    stack->AddNode(bodyLayer, node, kBlendTime, kBlendTime, -1.0f);
  }
  // The face node is removed with no blend-out time, unlike the body and the transition.
  if (BlendNode_Control* node = TakeNode(faceNode)) stack->RemoveNode(node);
}

BlendNode_Control* SayLineAction::TakeNode(BlendNode_Control*& slot) {
  BlendNode_Control* node = slot;
  slot = nullptr;
  if (node != nullptr) {
    // The node may outlive this action, so both pointers are cleared even though the body and face
    // nodes were given only a delete listener.
    node->deleteListener = nullptr;
    node->completeListener = nullptr;
  }
  return node;
}

void SayLineAction::DetachNodes() {
  TakeNode(faceNode);
  TakeNode(bodyNode);
  TakeNode(transitionNode);
}

void SayLineAction::RegisterInputListener() {
  if (m_inputRegistered) return;
  // The flag is set only when a controller was found, so UnregisterInputListener does nothing for
  // a player without a CoControllerWispPlayer.
  if (CoControllerWispPlayer* controller = WispControllerOf(listeningPlayer)) {
    controller->AddInputListener(this);
    m_inputRegistered = true;
  }
}

void SayLineAction::UnregisterInputListener() {
  if (!m_inputRegistered) return;
  // Stop and the destructor both come here; clearing the flag first means the listener is removed
  // at most once.
  m_inputRegistered = false;
  if (CoControllerWispPlayer* controller = WispControllerOf(listeningPlayer)) controller->RemoveInputListener(this);
}

// ---- PlayDialogSetAction ----------------------------------------------------------------------------------

RTTIType* PlayDialogSetAction::GetStaticType() {
  return StaticTypeRecord<PlayDialogSetAction>(&Action::GetStaticType, &ClassFactory<PlayDialogSetAction>,
                                               &PlayDialogSetAction::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* PlayDialogSetAction::GetAttributes() {
  return ClassAttributeList<PlayDialogSetAction, Action>(nullptr);
}

PlayDialogSetAction::PlayDialogSetAction() { Type = GetStaticType(); }

PlayDialogSetAction::PlayDialogSetAction(Entity* speaker_, RsRef<DialogSets> setsResource_, const Name& setName_)
    : setsResource(setsResource_), setName(setName_) {
  Type = GetStaticType();
  speaker.Assign(speaker_);
}

PlayDialogSetAction::~PlayDialogSetAction() { Unregister(); }

void PlayDialogSetAction::Start() {
  CoVoice* voice = setsResource.IsValid() ? LiveVoiceOf(speaker.Get()) : nullptr;
  if (voice != nullptr) {
    // Finding a set reads the speaker's reactions first.
    DialogSetState* state = voice->FindOrLoadSet(setsResource, setName);
    // The listener is added only after the set has started, so a refused set leaves nothing to
    // unregister.
    if (state != nullptr && voice->TryPlaySet(state, setName, false)) {
      voice->AddSetCompletedListener(setName, this);
      m_registered = true;
      return;
    }
  }
  // Every failure ends up here: an invalid resource, no live voice, a set that was not found, or
  // one the voice would not play. The next Update turns it into a failed status.
  ok = false;
}

s32 PlayDialogSetAction::Update(f32) {
  if (completed) return kSTATUS_Succeeded;
  return ok ? kSTATUS_Running : kSTATUS_Failed;
}

// Without children the action would end as soon as its queue ran empty:
// only the set's completion ends it.
s32 PlayDialogSetAction::OnChildrenDone(f32) { return kSTATUS_Running; }

void PlayDialogSetAction::OnDialogSetCompleted(const Name& name) {
  // A report for a set with another name is ignored. The action itself ends at the next Update,
  // which tests completed before ok.
  if (name == setName) completed = true;
}

void PlayDialogSetAction::Stop() { Unregister(); }

void PlayDialogSetAction::Unregister() {
  if (!m_registered) return;
  // Cleared before the lookup, so the destructor's call after Stop does nothing, even if the
  // speaker was already gone and no listener could be removed.
  m_registered = false;
  // Also from a speaker queued for deletion: its voice lives until the
  // entity goes and could still tell this action.
  Entity* entity = speaker.Get();
  if (CoVoice* voice = entity != nullptr ? entity->GetComponent<CoVoice>() : nullptr)
    voice->RemoveSetCompletedListener(setName, this);
}
