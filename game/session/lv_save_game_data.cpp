#include "game/session/lv_save_game_data.h"

RTTIType* LVSaveGameData::GetStaticType() {
  return StaticTypeRecord<LVSaveGameData>(&RTTIObject::GetStaticType, &ClassFactory<LVSaveGameData>,
                                          &LVSaveGameData::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* LVSaveGameData::GetAttributes() { return RTTIObject::GetAttributes(); }
