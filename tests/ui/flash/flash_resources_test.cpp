// The movie and font configuration resources read from and written to
// their text and compiled forms, and the choice of the font set that the
// kit set-up applies.
#include "ui/flash/flash_resources.h"

#include <gtest/gtest.h>

#include <string>

#include "core/memory/memory.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/type_identity.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/support/log_capture.h"
#include "tests/support/resource_text.h"

namespace {

// Reads movie and font configuration resources from text, writes them back, and compiles the same
// text into a record that is applied to a fresh object. Both ways in should agree, apart from how
// they treat surplus list entries and what they leave behind after an error.
// ResolveFontConfiguration then picks one font set by language: the language selects an entry of
// FontIndexMap, and that entry selects a set in FontMapping. The resource types must be registered
// before any of this, which the fixture does for each test.
class FlashResources : public ::testing::Test {
protected:
  void SetUp() override { RegisterFlashResourceTypes(); }
};

// Flattens the aliases to one string, each as alias=font/style;, so that names, styles and order
// are compared at once.
std::string AliasText(const FontConfiguration& fonts) {
  std::string out;
  for (const FontAlias& alias : fonts.aliases)
    out += std::string(alias.alias.CStr()) + "=" + alias.font.CStr() + "/" + std::to_string(alias.style) + ";";
  return out;
}

}  // namespace

TEST_F(FlashResources, BothTypesAreRegisteredAsInterfaceTextResources) {
  const RsTypeDescriptor* movie = RsTypeOf<DUIMovie>::Descriptor();
  EXPECT_STREQ(movie->TypeName, "DUIMovie");
  EXPECT_STREQ(movie->Extensions, "dui");
  EXPECT_STREQ(movie->Description, "DUIMovie");
  EXPECT_EQ(movie->CategoryMask, 0x20u);
  const RsTypeDescriptor* config = RsTypeOf<FlashConfig>::Descriptor();
  EXPECT_STREQ(config->TypeName, "FlashConfig");
  EXPECT_STREQ(config->Extensions, "Flcfg");
  EXPECT_STREQ(config->Description, "Flash configuration info");
  EXPECT_EQ(config->CategoryMask, 0x20u);
}

TEST_F(FlashResources, AMovieReadsItsFileAndWritesBackTheSame) {
  DUIMovie* movie = ReadTextResource<DUIMovie>(&ReadDUIMovieText, "DUIMovie{FlashFile=/Shared/Fonts.gfx;Textures=[];}");
  ASSERT_NE(movie, nullptr);
  EXPECT_STREQ(movie->FlashFile.Text(), "/Shared/Fonts.gfx");
  EXPECT_EQ(movie->Textures.Count(), 0u);
  // Comparing the first written text with the one written from the reread movie shows that nothing
  // is lost or added on the way, without fixing the exact layout here.
  const std::string text = WriteTextResource(&WriteDUIMovieText, movie);
  DUIMovie* again = ReadTextResource<DUIMovie>(&ReadDUIMovieText, text.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->FlashFile, movie->FlashFile);
  EXPECT_EQ(WriteTextResource(&WriteDUIMovieText, again), text);
  EXPECT_EQ(WriteTextResource<DUIMovie>(&WriteDUIMovieText, nullptr), WriteTextResource<DUIMovie>(&WriteDUIMovieText, nullptr));
  FreeTextResource(movie);
  FreeTextResource(again);
  // Made without any text, to show the values a movie has before a read fills it.
  DUIMovie fresh;
  EXPECT_TRUE(fresh.FlashFile.IsEmpty());
  EXPECT_EQ(fresh.Textures.Count(), 0u);
}

TEST_F(FlashResources, FontIndexMapReadsAsAListOrAsABlockKeyedByLanguage) {
  struct Case {
    const char* text;
    const char* report;  // null: read without errors
    u32 values[FlashConfig::kLanguages];
  } const cases[] = {
      {"FlashConfig{FontIndexMap=[0,0,0,0,0,1];}", nullptr, {0, 0, 0, 0, 0, 1}},
      {"FlashConfig{FontIndexMap={kLANG_enUS=0;kLANG_frFR=0;kLANG_itIT=0;kLANG_deDE=0;kLANG_esES=0;"
       "kLANG_jaJP=1;};}",
       nullptr,
       {0, 0, 0, 0, 0, 1}},
      {"FlashConfig{FontIndexMap=[1,2,3,4,5,6,7];}", nullptr, {1, 2, 3, 4, 5, 7}},
      {"FlashConfig{FontIndexMap=[3];}", nullptr, {3, 0, 0, 0, 0, 0}},
      {"FlashConfig{FontIndexMap={kLANG_deDE=2;};}", nullptr, {0, 0, 0, 2, 0, 0}},
      {"FlashConfig{FontIndexMap={kLANG_ptBR=2;};}", "invalid enum value (kLANG_ptBR = -1, limit 6)",
       {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // One capture per case, so a report counted here cannot come from the case before.
    LogCapture log;
    bool errors = false;
    FlashConfig* config = ReadTextResource<FlashConfig>(&ReadFlashConfigText, c.text, &errors);
    ASSERT_NE(config, nullptr);
    // A bad key sets the error flag but still gives a configuration, with the entries left at 0.
    // kLANG_ptBR has the value -1, which is no index into the six languages.
    EXPECT_EQ(errors, c.report != nullptr);
    if (c.report != nullptr) EXPECT_EQ(log.CountContaining(c.report), 1);
    for (u32 i = 0; i < FlashConfig::kLanguages; ++i) EXPECT_EQ(config->FontIndexMap[i], c.values[i]) << i;

    // The compiled form gives the same values, and refuses the bad key.
    TextInputDataStream in(c.text);
    CompiledAttributes record;
    const bool compiled = record.Compile(in, TypeIdentityOf<FlashConfig>(), nullptr);
    // The compiled form is stricter: where the text form reports and carries on, Compile fails and
    // there is no record to apply.
    EXPECT_EQ(compiled, c.report == nullptr);
    if (compiled) {
      FlashConfig applied;
      ASSERT_TRUE(record.Apply(&applied, nullptr));
      // A compiled list keeps its first six values (the object model's
      // rule for fixed arrays); only the text form folds the rest in.
      const bool surplus = std::string(c.text).find(",7]") != std::string::npos;
      // For the seven-value list the last slot is 6 here and 7 from the text form; the other slots
      // agree.
      for (u32 i = 0; i < FlashConfig::kLanguages; ++i)
        EXPECT_EQ(applied.FontIndexMap[i], surplus && i == 5 ? 6u : c.values[i]) << i;
    }
    FreeTextResource(config);
  }
}

TEST_F(FlashResources, FontSetsKeepTheLaterOfTwoEqualAliasesAndRoundTrip) {
  const char* text =
      "FlashConfig{FontIndexMap=[0,1];FontMapping=["
      "FontMapper{SharedFontFile=\"/Shared/Fonts.gfx\";FontMap={"
      "\"$Menu\"=<\"Liberation Sans\",MFF_Bold>;\"$Fancy\"=<\"Liberation Serif\",MFF_Italic>;"
      "\"$Menu\"=<\"Liberation Sans Narrow\",MFF_Original>;};},"
      "FontMapper{SharedFontFile=\"/Shared/FontsFR.gfx\";}];}";
  // Starts as true, so the check below also proves that a good read clears the flag.
  bool errors = true;
  FlashConfig* config = ReadTextResource<FlashConfig>(&ReadFlashConfigText, text, &errors);
  ASSERT_NE(config, nullptr);
  EXPECT_FALSE(errors);
  ASSERT_EQ(config->FontMapping.Count(), 2u);
  FontConfiguration fonts = ResolveFontConfiguration(config, 0);
  EXPECT_FALSE(fonts.builtIn);
  EXPECT_STREQ(fonts.sharedFontFile.CStr(), "/Shared/Fonts.gfx");
  // $Menu appears twice in the text. The later entry wins whole, font and style together, so
  // Liberation Sans with MFF_Bold is gone. MFF_Italic shows as 1 and MFF_Original as 4.
  EXPECT_EQ(AliasText(fonts), "$Fancy=Liberation Serif/1;$Menu=Liberation Sans Narrow/4;");
  // Language 1 maps to index 1, the second set. That set has no FontMap, and its alias list stays
  // empty rather than borrowing from the first.
  FontConfiguration french = ResolveFontConfiguration(config, 1);
  EXPECT_STREQ(french.sharedFontFile.CStr(), "/Shared/FontsFR.gfx");
  EXPECT_EQ(french.aliases.Count(), 0u);

  const std::string written = WriteTextResource(&WriteFlashConfigText, config);
  FlashConfig* again = ReadTextResource<FlashConfig>(&ReadFlashConfigText, written.c_str(), &errors);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(errors) << written;
  EXPECT_EQ(AliasText(ResolveFontConfiguration(again, 0)), AliasText(fonts));
  // Writing what was read back must give the same text again, so repeated saves do not change the
  // resource.
  EXPECT_EQ(WriteTextResource(&WriteFlashConfigText, again), written);

  TextInputDataStream in(text);
  CompiledAttributes record;
  ASSERT_TRUE(record.Compile(in, TypeIdentityOf<FlashConfig>(), nullptr));
  FlashConfig applied;
  ASSERT_TRUE(record.Apply(&applied, nullptr));
  // The compiled route has to settle the repeated alias in the same way as the text route.
  EXPECT_EQ(AliasText(ResolveFontConfiguration(&applied, 0)), AliasText(fonts));
  FreeTextResource(config);
  FreeTextResource(again);
}

TEST_F(FlashResources, FontMappingMustOpenWithABracket) {
  const char* text = "FlashConfig{FontMapping=FontMapper{SharedFontFile=\"/Shared/Fonts.gfx\";};}";
  {
    LogCapture log;
    bool errors = false;
    FlashConfig* config = ReadTextResource<FlashConfig>(&ReadFlashConfigText, text, &errors);
    ASSERT_NE(config, nullptr);
    EXPECT_TRUE(errors);
    EXPECT_EQ(log.CountContaining("expected token '[', got something else"), 1);
    // The mapping without its bracket is dropped, while the configuration itself is still returned
    // and has to be freed.
    EXPECT_EQ(config->FontMapping.Count(), 0u);
    FreeTextResource(config);
  }
  // Made after the first capture's block has ended, so each route is checked for its own single
  // report.
  LogCapture log;
  TextInputDataStream in(text);
  CompiledAttributes record;
  EXPECT_FALSE(record.Compile(in, TypeIdentityOf<FlashConfig>(), nullptr));
  EXPECT_EQ(log.CountContaining("expected token '[', got something else"), 1);
}

TEST_F(FlashResources, WithoutAConfigurationOrWithABadIndexTheBuiltInEnglishFontsAreUsed) {
  // Languages 0 to 4 use index 0, the only set there is; language 5 asks for index 9, which does
  // not exist.
  FlashConfig* config = ReadTextResource<FlashConfig>(
      &ReadFlashConfigText,
      "FlashConfig{FontIndexMap=[0,0,0,0,0,9];FontMapping=[FontMapper{SharedFontFile=\"/Shared/Fonts.gfx\";}];}");
  ASSERT_NE(config, nullptr);
  const char* builtIn = "$Fancy=Schreibweise/0;$Menu=Trade Gothic LT Std Extended/0;";
  // Having no configuration is an ordinary state and stays silent, while a bad index or language
  // gives one warning. 6 is the first value past the six languages, and 0xFFFFFFFF is what -1
  // becomes as a u32.
  struct Case {
    const FlashConfig* config;
    u32 language;
    int warnings;
  } const cases[] = {
      {nullptr, 0, 0},
      {config, 5, 1},  // index 9 of one font set
      {config, 6, 1},  // no language
      {config, 0xFFFFFFFFu, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    LogCapture log;
    FontConfiguration fonts = ResolveFontConfiguration(c.config, c.language);
    EXPECT_TRUE(fonts.builtIn);
    EXPECT_STREQ(fonts.sharedFontFile.CStr(), "Data/UI/Fonts/Opt/EnglishFonts.gfx");
    EXPECT_EQ(AliasText(fonts), builtIn);
    EXPECT_EQ(int(log.lines.size()), c.warnings);
  }
  // A bad entry affects its own language only: language 4 still gets the configured set.
  EXPECT_FALSE(ResolveFontConfiguration(config, 4).builtIn);
  // The description shortens the font file to its bare name, without folder and extension, and
  // leaves out the styles.
  EXPECT_STREQ(DescribeFontConfiguration(ResolveFontConfiguration(nullptr, 0)).CStr(),
               "ui: fonts EnglishFonts: $Fancy -> Schreibweise, $Menu -> Trade Gothic LT Std Extended");
  FreeTextResource(config);
}
