/*
 * Gives the battle's result message its type record, with Message as parent and a factory, and
 * turns its outcome flag into one of two names.
 */
#include "game/battle/battle_result_message.h"

#include "object/reflection/attribute.h"

namespace {
Array<Attribute*>* BattleResultAttributes() { return ClassAttributeList<BattleResultMessage, Message>(nullptr); }
}  // namespace

RTTIType* BattleResultMessage::GetStaticType() {
  return StaticTypeRecord<BattleResultMessage>(&Message::GetStaticType, &ClassFactory<BattleResultMessage>,
                                               &BattleResultAttributes, kMEMTAG_Object);
}

Name BattleResultMessage::GetDetailName() const {
  // Function statics, so each text is interned once, on the first call.
  static const Name kWon = Name::Intern("Won", kNAME_Static);
  static const Name kLost = Name::Intern("Lost", kNAME_Static);
  return won ? kWon : kLost;
}
