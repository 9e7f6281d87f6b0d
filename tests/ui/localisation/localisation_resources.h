// A scratch read root with a fresh resource table where the localisation
// tests put stories, string tables, name maps and the system table as
// loose text resources, and the streaming banks that offer voice
// languages. The line database and the system table are emptied on both
// ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "resource/types/prototype_resource.h"
#include "tests/support/scratch_read_root.h"
#include "ui/localisation/line_database.h"
#include "ui/localisation/string_table.h"
#include "ui/localisation/system_line_codes.h"

class LocalisationResources : public ScratchReadRoot {
public:
  LocalisationResources() : ScratchReadRoot("/tmp/kw_loc_XXXXXX", &RegisterTypes) {
    // Stories name their tables and maps by resource name.
    InstallPrototypeResourceHooks();
    LineDatabase::Get()->Clear();
    SystemLineCodes::Forget();
  }
  ~LocalisationResources() {
    LineDatabase::Get()->Clear();
    SystemLineCodes::Forget();
    RemovePrototypeResourceHooks();
  }

  void Put(const std::string& file, RsTypeDescriptor* type, const std::string& body) {
    PutTextResource(file, type, body);
  }
  void PutTable(const std::string& name, const std::string& body) {
    Put(name + ".STbl", RsTypeOf<StringTable>::Descriptor(), body);
  }
  void PutStory(const std::string& name, const std::string& body) {
    Put(name + ".Story", RsTypeOf<Story>::Descriptor(), body);
  }
  void PutNames(const std::string& name, const std::string& body) {
    Put(name + ".ChrNm", RsTypeOf<CharacterNames>::Descriptor(), body);
  }
  // The streaming bank whose presence offers a voice project's language.
  void PutStreamingBank(const std::string& project, const std::string& suffix) {
    const std::string file = "Win/Audio/" + project + "/" + suffix + "_Streaming.fsb";
    MakeFolders(file);
    FILE* f = std::fopen((Root() + "/" + file).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("bank", f);
    std::fclose(f);
  }

private:
  static void RegisterTypes() {
    RegisterStringTableTypes();
    RegisterSystemLineCodesType();
  }
};
