// ".proto" files load as PrototypeResource rows of the instance table,
// read by the I/O threads from loose files under the read root and built
// by the prototype database on the thread that waits for them.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/text/string.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_database.h"
#include "object/prototype/prototype_resource_hooks.h"
#include "object/stream/byte_stream.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/types/prototype_resource.h"
#include "resource/types/resource_types.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/resource/files/resource_folder_test.h"
#include "tests/resource/resource_test_support.h"

namespace {

void CountPrototypeRow(s32, void* context) { ++*static_cast<u32*>(context); }

// Prototype files in a scratch data root, served by a fresh instance
// table with running I/O threads; the table's shutdown frees what was
// loaded, and the old read root is put back at the end.
class PrototypeFilesTest : public ResourceFolderTest {
protected:
  void SetUp() override {
    ResourceFolderTest::SetUp();
    InstallPrototypeResourceHooks();
    MakeFolder("Data");
  }
  void RegisterTypes() override { RegisterBuiltinPrototypes(); }
  void TearDown() override {
    RemovePrototypeResourceHooks();
    ResourceFolderTest::TearDown();
  }
  void MakeFolders(const std::string& relative) {
    std::string path;
    size_t at = 0;
    while (at != std::string::npos) {
      at = relative.find('/', at + 1);
      path = relative.substr(0, at);
      if (!Exists(path)) MakeFolder(path);
    }
  }
  static std::string BodyOf(const RTTIPrototype* prototype) {
    String text;
    GetText(prototype, text);
    return text.CStr();
  }
  static s32 Resolve(const char* name) { return GetPrototypeResourceHooks().ResolveResourceId(name); }
  static const RsTypeDescriptor* Type() { return RsTypeOf<PrototypeResource>::Descriptor(); }
  u32 PrototypeRows() {
    u32 count = 0;
    GetPrototypeResourceHooks().ForEachInstance(&CountPrototypeRow, &count);
    return count;
  }
  // Unloads every prototype file (their prototypes are unregistered).
  void FreeAll() { table->UnloadTypes(kRSC_All, false); }

  LogCapture log;
};

TEST_F(PrototypeFilesTest, AllAndUpdateAreTheOnlyFilesReadWhenAllIsThere) {
  PutFile("Data/All.proto",
          "Prototype Lamp : BaseEntity { Override { World=WORLD_FX; } }\n"
          "Prototype Lantern : Lamp { }\n");
  PutFile("Data/Update.proto", "Prototype Lamp : BaseEntity { Override { World=WORLD_Debug; } }\n");
  MakeFolders("Data/Prototypes");
  PutFile("Data/Prototypes/Loose.proto", "Prototype Loose { }\n");

  // As at start-up, on a thread of its own.
  std::thread init([] { LoadPrototypeFiles(); });
  init.join();
  RTTIPrototype* lamp = FindPrototypeByName("Lamp");
  RTTIPrototype* lantern = FindPrototypeByName("Lantern");
  ASSERT_NE(lamp, nullptr);
  ASSERT_NE(lantern, nullptr);
  EXPECT_EQ(FindPrototypeByName("Loose"), nullptr);
  // The update changed the object the child already points at.
  EXPECT_EQ(lantern->ParentPrototype, lamp);
  EXPECT_NE(BodyOf(lamp).find("WORLD_Debug"), std::string::npos);
  EXPECT_EQ(PrototypeRows(), 2u);
  const s32 all = Resolve("Data/All.proto");
  EXPECT_EQ(table->GetRowDescriptor(u32(all) >> 4), Type());
  EXPECT_NE(table->GetLoadedObject(u32(all) >> 4), nullptr);
  EXPECT_EQ(table->GetPendingCount(), 0u);
  EXPECT_FALSE(PrototypeRsMgr::Get().redefine);
  EXPECT_TRUE(log.lines.empty()) << log.lines[0];

  // Both files hold the redefined prototype; freeing them gives back the
  // table's reference once, not once per file.
  lantern->AddRef();
  lamp->AddRef();
  FreeAll();
  EXPECT_EQ(FindPrototypeByName("Lamp"), nullptr);
  EXPECT_EQ(lamp->RefCount.load(), 2);  // ours and the child's
  lantern->Release();
  EXPECT_EQ(lamp->RefCount.load(), 1);
  lamp->Release();
}

TEST_F(PrototypeFilesTest, WithoutAllTheFolderWalkFindsFilesAndRequireLoadsOnDemand) {
  MakeFolders("Data/Prototypes/a/deep");
  MakeFolders("Data/Prototypes/base");
  MakeFolders("Data/Prototypes/.hidden");
  // Found first (folder "a" sorts before "base"), it pulls in its parent.
  PutFile("Data/Prototypes/a/deep/Child.PROTO",
          "Require Prototypes/base/Base.proto;\n"
          "Require \"Prototypes/a/deep/Child.PROTO\";\n"  // itself: satisfied while loading
          "Prototype Child : Base { }\n");
  PutFile("Data/Prototypes/base/Base.proto", "Prototype Base : BaseEntity { }\n");
  PutFile("Data/Prototypes/.hidden/Hidden.proto", "Prototype Hidden { }\n");
  PutFile("Data/Prototypes/.Dot.proto", "Prototype Dot { }\n");
  PutFile("Data/Prototypes/notes.txt", "Prototype Notes { }\n");

  LoadPrototypeFiles();
  EXPECT_NE(FindPrototypeByName("Child"), nullptr);
  EXPECT_NE(FindPrototypeByName("Base"), nullptr);
  EXPECT_EQ(FindPrototypeByName("Hidden"), nullptr);
  EXPECT_EQ(FindPrototypeByName("Dot"), nullptr);
  EXPECT_EQ(FindPrototypeByName("Notes"), nullptr);
  EXPECT_EQ(FindPrototypeByName("Child")->ParentPrototype, FindPrototypeByName("Base"));
  EXPECT_EQ(log.CountContaining("Error while"), 0);
}

TEST_F(PrototypeFilesTest, RequireStaysInsideTheDataFolder) {
  PutFile("outside.proto", "Prototype Outside { }\n");
  PutFile("Data/Inside.proto", "Prototype Inside { }\n");
  struct Case {
    const char* require;
    bool ok;
  } cases[] = {
      {"Inside.proto", true},
      {"../outside.proto", false},
      {"sub/../../outside.proto", false},
      {"..\\\\outside.proto", false},
      {"/tmp/outside.proto", false},
      {"C:/outside.proto", false},
      {"Missing.proto", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.require);
    EXPECT_EQ(RequirePrototypeFile(c.require, nullptr), c.ok);
  }
  EXPECT_EQ(FindPrototypeByName("Outside"), nullptr);
  EXPECT_NE(FindPrototypeByName("Inside"), nullptr);
  EXPECT_GE(log.CountContaining("refused"), 4);
}

TEST_F(PrototypeFilesTest, FreeingAFileUnregistersItsPrototypes) {
  PutFile("Data/Pair.proto", "Prototype First { }\nPrototype Second : First { }\n");
  const s32 handle = Resolve("Data/Pair.proto");
  ASSERT_NE(LoadPrototypeResource(handle), nullptr);
  RTTIPrototype* first = FindPrototypeByName("First");
  ASSERT_NE(first, nullptr);
  first->AddRef();  // a holder elsewhere keeps the object, not the name

  EXPECT_EQ(table->UnloadRow(u32(handle) >> 4, Type(), false, false, false), 1u);
  EXPECT_EQ(FindPrototypeByName("First"), nullptr);
  EXPECT_EQ(FindPrototypeByName("Second"), nullptr);
  EXPECT_EQ(first->RefCount.load(), 1);
  first->Release();
}

TEST_F(PrototypeFilesTest, AFileIsWrittenBackAsItsDefinitions) {
  PutFile("Data/Two.proto",
          "Prototype One { Add CoTransform { } } // first\n"
          "Prototype Two : One\n{\n  Apply One;\n}\n");
  auto* file = LoadPrototypeResource(Resolve("Data/Two.proto"));
  ASSERT_NE(file, nullptr);
  Array<u8> bytes;
  ArrayWriter writer(bytes);
  PrototypeRsMgr::Get().Write(file, writer);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count()),
            "Prototype One { Add CoTransform { } };\n"
            "Prototype Two  : One{\nApply One;\n};\n");
}

TEST_F(PrototypeFilesTest, TheWorldContentAndItsUpdateLoadWithRedefinitionForTheUpdate) {
  PutFile("Data/Murkhollow.proto", "Prototype Bog : BaseEntity { }\nPrototype Reed : Bog { }\n");
  PutFile("Data/Update_Murkhollow.proto", "Prototype Bog : BaseEntity { Add CoTransform { } }\n");
  LoadWorldPrototypes();
  RTTIPrototype* bog = FindPrototypeByName("Bog");
  ASSERT_NE(bog, nullptr);
  EXPECT_EQ(FindPrototypeByName("Reed")->ParentPrototype, bog);
  EXPECT_NE(BodyOf(bog).find("CoTransform"), std::string::npos);
  EXPECT_EQ(log.CountContaining("already defined"), 0);
  EXPECT_FALSE(PrototypeRsMgr::Get().redefine);
}

TEST_F(PrototypeFilesTest, NamesOfMissingFilesResolveToNothing) {
  EXPECT_EQ(Resolve("Data/All.proto"), kInvalidPrototypeHandle);
  EXPECT_EQ(Resolve(""), kInvalidPrototypeHandle);
  EXPECT_EQ(LoadPrototypeResource(kInvalidPrototypeHandle), nullptr);
  // Nothing to load: the start-up load ends without a prototype.
  const u32 before = GetPrototypeCount();
  LoadPrototypeFiles();
  EXPECT_EQ(GetPrototypeCount(), before);
}

}  // namespace
