#include "audio/category_volume.h"

#include <new>

#include "core/containers/array.h"
#include "core/memory/memory.h"

namespace {

Array<CategoryVolume*>& Table() {
  static Array<CategoryVolume*> table(kMEMTAG_Sound);
  return table;
}

}  // namespace

CategoryVolume* CategoryVolume::Create(const Name& name) {
  if (name.IsEmpty()) return nullptr;
  CategoryVolume** slot = Table().PushBackSlot();
  if (!slot) return nullptr;
  void* block = MemNew(sizeof(CategoryVolume), kMEMTAG_Sound);
  if (!block) {
    Table().SetCount(Table().Count() - 1);
    return nullptr;
  }
  *slot = new (block) CategoryVolume(name);
  return *slot;
}

CategoryVolume* CategoryVolume::Find(const Name& name) {
  for (CategoryVolume* record : Table())
    if (record->m_name == name) return record;
  return nullptr;
}

CategoryVolume* CategoryVolume::FindOrCreate(const Name& name) {
  CategoryVolume* record = Find(name);
  return record ? record : Create(name);
}

void CategoryVolume::DestroyAll() {
  for (CategoryVolume* record : Table()) {
    record->~CategoryVolume();
    MemDelete(record);
  }
  Table().SetCount(0, true);
}

u32 CategoryVolume::Count() { return Table().Count(); }

void SetCategoryMuted(const Name& category, bool muted) {
  CategoryVolume* record = CategoryVolume::FindOrCreate(category);
  if (!record) return;
  record->SetMuted(muted);
  // The audio kit would take record->GetEffectiveVolume() here.
}

void SetCategoryVolume(const Name& category, f32 volume) {
  CategoryVolume* record = CategoryVolume::FindOrCreate(category);
  if (!record) return;
  record->SetVolume(volume);
}
