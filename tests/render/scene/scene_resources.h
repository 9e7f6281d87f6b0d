// A resource table for the scene's resource tests: mesh sets, materials
// and mesh rows made in memory, with the residency manager and the
// texture-set table around them.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "render/device/materials/material.h"
#include "render/device/meshes/mesh.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/texture_ref.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "render/scene/mesh_set.h"
#include "render/scene/residency_manager.h"
#include "render/scene/texture_set.h"
#include "render/scene/visual_type.h"
#include "resource/handles/rs_handle.h"
#include "platform/thread.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"

class SceneResourceTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterMeshSetType();
    RegisterTextureType();
    RegisterVisualTypeDefinitionsType();
    table = new Rs_InstanceMgr();
    table->Reset();
    // Meshes and textures are made and destroyed on their owner's thread:
    // this one.
    for (RsTypeDescriptor* type : {MeshTypeDescriptor(), RsTypeOf<Texture>::Descriptor()})
      SetResourceTypeThread(type, plat::CurrentThreadId(), 0, nullptr);
    ASSERT_TRUE(CreateResidencyManager());
    TextureSet::InitTable();
  }
  void TearDown() override {
    ResidencyManager::ProcessDeferredReleases();
    DestroyResidencyManager();
    TextureSet::Purge();
    table->Shutdown();
    delete table;
    for (RsTypeDescriptor* type : {MeshTypeDescriptor(), RsTypeOf<Texture>::Descriptor()})
      SetResourceTypeThread(type, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
  }

  template <class T>
  RsRef<T> AddObject(void* object) {
    return RsRef<T>::FromRow(table->AddExternalInstance(RsTypeOf<T>::Descriptor(), object));
  }
  template <class T>
  T* Make() {
    const RsTypeDescriptor* type = RsTypeOf<T>::Descriptor();
    return static_cast<T*>(type->Manager->CreateObject(type));
  }
  // A loaded material (no textures).
  RsRef<Material> AddMaterial(Material** out = nullptr) {
    Material* material = Make<Material>();
    if (out != nullptr) *out = material;
    return AddObject<Material>(material);
  }
  // A typed row that holds nothing (a resource not loaded).
  template <class T>
  RsRef<T> AddEmptyRow() {
    return RsRef<T>::FromRow(table->AddRows(1, RsTypeOf<T>::Descriptor(), 0));
  }
  // A loaded set with one level per list of materials, each level's mesh
  // an empty row.
  RsRef<MeshSet> AddSet(std::initializer_list<std::vector<RsRef<Material>>> levels, MeshSet** out = nullptr) {
    MeshSet* set = Make<MeshSet>();
    u32 i = 0;
    for (const std::vector<RsRef<Material>>& materials : levels) {
      set->lods[i].Mesh = AddEmptyRow<Mesh>();
      for (RsRef<Material> material : materials) set->lods[i].Materials.PushBack(material);
      ++i;
    }
    set->lodCount = u8(i);
    if (out != nullptr) *out = set;
    return AddObject<MeshSet>(set);
  }
  u32 Refs(s32 handle) const { return table->GetRefCount(u32(handle) >> 4); }

  Rs_InstanceMgr* table = nullptr;
};
