/*
 * Describes Prototype to the reflection system and sets up the built-in "BaseEntity". The
 * attribute list ties the names used in prototype files to the members that CopyFrom also carries
 * over, so a new setting needs an entry in both. RegisterBuiltinPrototypes must run before
 * GetBaseEntityPrototype has anything to answer.
 */
#include "object/prototype/prototype.h"

#include "object/entity/entity.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/typed_attribute.h"

RTTIType* Prototype::GetStaticType() {
  return StaticTypeRecord<Prototype>(&RTTIPrototype::GetStaticType, &ClassFactory<Prototype>,
                                     &Prototype::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* Prototype::GetAttributes() {
  return ClassAttributeList<Prototype, RTTIPrototype>([](Array<Attribute*>& list) {
    WorldTypeEnum();  // the enumerator names the attribute reads and writes
    auto* noOptimize = AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<bool>(
                                              KW_ATTRIBUTE_OFFSET(Prototype, NoOptimize),
                                              "NoOptimize"));
    // AddAttribute can answer null, so each default is set only when the attribute was added. The
    // four defaults repeat the member initialisers in the header; change both together.
    if (noOptimize != nullptr) noOptimize->Default = Any::From<bool>(false);
    auto* world = AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<WorldType>(
                                         KW_ATTRIBUTE_OFFSET(Prototype, World), "World"));
    if (world != nullptr) world->Default = Any::From<WorldType>(WORLD_Game);
    auto* debug = AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<bool>(
                                         KW_ATTRIBUTE_OFFSET(Prototype, RegisterForDebug),
                                         "RegisterForDebug"));
    if (debug != nullptr) debug->Default = Any::From<bool>(false);
    auto* compile = AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<bool>(
                                           KW_ATTRIBUTE_OFFSET(Prototype, Compile), "Compile"));
    if (compile != nullptr) compile->Default = Any::From<bool>(true);
  });
}

RTTIType* Prototype::GetType() const { return Type != nullptr ? Type : GetStaticType(); }

void Prototype::CopyFrom(const RTTIPrototype& other, bool withText) {
  RTTIPrototype::CopyFrom(other, withText);
  // A source of another prototype class has none of these members. It gives only its RTTIPrototype
  // part, and the cast below stays valid.
  if (!IsA(other.GetType(), Prototype::GetStaticType())) return;
  const auto& from = static_cast<const Prototype&>(other);
  World = from.World;
  RegisterForDebug = from.RegisterForDebug;
  NoOptimize = from.NoOptimize;
  Compile = from.Compile;
}

namespace {

Prototype* g_baseEntity = nullptr;

}  // namespace

Prototype* GetBaseEntityPrototype() { return g_baseEntity; }

void RegisterBuiltinPrototypes() {
  SetPrototypeClassType(Prototype::GetStaticType());
  // The guard covers the registration only; the class type above is set again on every call.
  if (g_baseEntity != nullptr) return;
  // Static storage: the prototype's own reference is never given back, so
  // it is never deleted through Release.
  static Prototype baseEntity;
  // Type, class and the global pointer are all in place before the name is registered, so a lookup
  // by name finds a complete prototype.
  baseEntity.Type = Prototype::GetStaticType();
  baseEntity.ClassType = Entity::GetStaticType();
  g_baseEntity = &baseEntity;
  RegisterPrototypeType("BaseEntity", &baseEntity);
}
