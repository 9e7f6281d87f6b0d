// The installation's language file: its first two bytes name the language.
#include "core/text/language.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

TEST(LanguageFile, TheFirstTwoBytesNameTheLanguageAndAnythingElseIsEnglish) {
  // mkdtemp writes the folder's name over the X's, so the pattern must be a writable array.
  char pattern[] = "/tmp/kw_language_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string path = std::string(pattern) + "/language.txt";
  struct Case {
    const char* text;
    u32 language;
  } cases[] = {
      {"EN", 0},  {"FR", 1},      {"IT", 2},         {"DE\r\n", 3}, {"ES", 4}, {"JA", 0},
      {"fr", 0},  {"E", 0},       {"", 0},           {"FRENCH", 1}, {" FR", 0},
  };
  for (const Case& c : cases) {
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before FromFile opens it. Binary mode keeps "\r\n" as two bytes.
    std::ofstream(path, std::ios::binary) << c.text;
    EXPECT_EQ(Language::FromFile(path.c_str()), c.language) << "'" << c.text << "'";
  }
  // The explicit length keeps the bytes after the embedded zero; a plain literal would end at
  // \xff.
  std::ofstream(path, std::ios::binary) << std::string("\xff\0FR", 4);
  EXPECT_EQ(Language::FromFile(path.c_str()), 0u) << "binary";
  // Removing the file sets up the missing-file case and also empties the folder, which rmdir
  // needs.
  unlink(path.c_str());
  EXPECT_EQ(Language::FromFile(path.c_str()), 0u) << "no file";
  EXPECT_EQ(Language::FromFile(pattern), 0u) << "a folder cannot be read";
  rmdir(pattern);
}

}  // namespace

TEST(LookupLanguage, RegisteredNamesGiveTheirValueAndOtherTextsLeaveTheOutputAlone) {
  Language::RegisterEnum();
  struct Case {
    const char* text;
    bool found;
    Languages value;
  };
  const Case cases[] = {
      {"kLANG_enUS", true, kLANG_enUS}, {"kLANG_deDE", true, kLANG_deDE}, {"kLANG_jaJP", true, kLANG_jaJP},
      {"kLANG_xxXX", false, kLANG_esES}, {"enUS", false, kLANG_esES},   {"KLANG_ENUS", false, kLANG_esES},
      {"", false, kLANG_esES},           {nullptr, false, kLANG_esES},
  };
  for (const Case& c : cases) {
    // No successful case gives kLANG_esES, so an output still holding it was not written.
    Languages out = kLANG_esES;
    EXPECT_EQ(LookupLanguage(c.text, out), c.found) << (c.text != nullptr ? c.text : "null");
    EXPECT_EQ(out, c.value) << (c.text != nullptr ? c.text : "null");
  }
}
