#include "effects/effect.h"

#include "object/reflection/object_text.h"
#include "object/reflection/typed_attribute.h"
#include "resource/types/rs_object_manager.h"

namespace {

RsObjectManager<Effect> g_effectRsManager;

RsTypeDescriptor g_effectTypeDescriptor{"Effect",   "Effct", "Effect", static_cast<u32>(sizeof(Effect)), kRSC_Render, 0, 0,
                                    kRSK_Text, &g_effectRsManager};

void WriteEffectText(const void* object, OutputDataStream& stream) {
  if (object == nullptr) {
    stream.WriteNull();
    return;
  }
  WriteRecordText(stream, *static_cast<const Effect*>(object));
}

void ReadEffectText(void** object, InputDataStream& stream) {
  auto* effect = static_cast<Effect*>(*object);
  if (effect != nullptr) {
    ReadRecordText(stream, effect);
    return;
  }
  if (stream.ReadNull()) return;
  if (ReadRecordText(stream, effect)) *object = effect;
}

}  // namespace

Array<Attribute*>* Effect::GetAttributes() { return ClassAttributeList<Effect>(nullptr); }

void RegisterEffectType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  Effect::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_effectTypeDescriptor, &Effect::GetAttributes, &WriteEffectText, &ReadEffectText);
}
