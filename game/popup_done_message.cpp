/*
 * Builds popup messages and answers who owns them. Create allocates the memory, constructs the
 * message in place and records the sender; GetOwner falls back to a shared pointer when there is
 * no sender.
 */
#include "game/popup_done_message.h"

#include <new>

#include "core/memory/memory.h"

namespace {
RTTIObject* g_defaultMessageOwner = nullptr;
constexpr u32 kPopupDoneRecordTag = 16;
}  // namespace

RTTIType* PopupDoneMessage::GetStaticType() {
  return StaticTypeRecord<PopupDoneMessage>(&Message::GetStaticType, &ClassFactory<PopupDoneMessage>,
                                            &Message::GetAttributes, kPopupDoneRecordTag);
}

PopupDoneMessage* PopupDoneMessage::Create(RTTIObject* sender) {
  void* memory = MemNew(sizeof(PopupDoneMessage), kMEMTAG_Entity);
  if (memory == nullptr) return nullptr;
  PopupDoneMessage* message = ::new (memory) PopupDoneMessage();
  message->SetSender(sender);
  return message;
}

RTTIObject* PopupDoneMessage::GetOwner() const {
  // The default is read at call time, so setting another one also changes the owner of senderless
  // messages that already exist.
  return GetSender() != nullptr ? GetSender() : g_defaultMessageOwner;
}

void RegisterPopupDoneMessageType() { PopupDoneMessage::GetStaticType(); }

void SetDefaultMessageOwner(RTTIObject* owner) { g_defaultMessageOwner = owner; }
