// The UI kit set up over the engine: movies and fonts read as Blobs through
// the file opener, the font set of the configuration (or the built-in one)
// in the kit's font map, the set-up run once and torn down once, engine
// textures wrapped for the kit and released, and the loading screens'
// picture swap.
#include "ui/flash/flash_kit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/text/language.h"
#include "render/device/texture.h"
#include "resource/files/mem_file.h"
#include "resource/types/blob.h"
#include "tests/ui/localisation/localisation_resources.h"
#include "ui/flash/flash_device_renderer.h"
#include "ui/flash/flash_kit_adapters.h"
#include "ui/flash/flash_resources.h"

namespace {

// Loose Blobs and text resources in a scratch read root.
class FlashKitFiles : public LocalisationResources {
public:
  // The base constructor has run by this point, so the flash types are registered after the base's
  // own set-up and before a test stores its first file.
  FlashKitFiles() { RegisterFlashResourceTypes(); }
  // A failed ASSERT leaves only this helper, not the test that called it. When the system font is
  // missing, the test goes on and its later font checks may fail too; the streamed path names the
  // cause.
  void PutFontFace(const std::string& name, const char* systemFile) {
    FILE* f = std::fopen(systemFile, "rb");
    ASSERT_NE(f, nullptr) << systemFile;
    std::string bytes;
    char buffer[65536];
    // Reads chunks of up to 64 KiB until fread gives 0, appending only the `n` bytes that each
    // read filled.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    PutBlob(name, bytes);
  }
};

// Both faces must be installed at these paths on the machine that runs the tests.
constexpr const char* kSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
constexpr const char* kSerif = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Italic.ttf";

// Flattens the font map into one string, so that a single comparison covers aliases, faces,
// styles, scales and order. An entry reads "$Menu=Sans/1*1.000000;", where the six decimals come
// from std::to_string.
std::string MapText(const uikit::FontMap& map) {
  std::string out;
  for (const auto& [alias, entry] : map.Entries())
    out += alias + "=" + entry.face + "/" + std::to_string(int(entry.style)) + "*" +
           std::to_string(entry.scale) + ";";
  return out;
}

}  // namespace

TEST(FlashKitSetUp, WithoutAConfigurationTheBuiltInFontsAreMappedAndTheSetUpRunsOnce) {
  FlashKitFiles files;
  files.PutBlob("Data/UI/Fonts/Opt/EnglishFonts.gfx",
                "Stage{width=64,height=32,frameRate=30}\n"
                "Font{name=\"Schreibweise\",file=\"/Shared/Faces.serif.ttf\"}\n"
                "Font{name=\"Trade Gothic LT Std Extended\",file=\"/Shared/Faces.sans.ttf\"}\n");
  // The movie above asks for "/Shared/Faces.serif.ttf", which maps to the folder named by the text
  // before the first dot. The face therefore has to be stored under Data/UI/Faces/Opt with its
  // full file name.
  files.PutFontFace("Data/UI/Faces/Opt/Faces.serif.ttf", kSerif);
  files.PutFontFace("Data/UI/Faces/Opt/Faces.sans.ttf", kSans);

  // Declared after `files`, the kit is destroyed before it, while the stored files are still in
  // place.
  FlashKitState kit;
  kit.defaultFontFile = ResolveBlobId("Data/UI/Fonts/Opt/EnglishFonts.gfx");
  InitializeFlashKit(kit, kLANG_enUS);
  ASSERT_TRUE(kit.initialised);
  EXPECT_EQ(kit.defaultFontFile, -16);
  // No FlashConfig was stored in this test, so the handle stays invalid and set-up falls back to
  // the built-in set.
  EXPECT_FALSE(kit.flashConfig.IsValid());
  EXPECT_TRUE(kit.fonts.builtIn);
  ASSERT_NE(kit.loader, nullptr);
  ASSERT_NE(kit.loader->fontMap(), nullptr);
  // The built-in set refers to faces by name, so the two Font entries of the stored movie must be
  // spelled exactly as they appear here.
  EXPECT_EQ(MapText(*kit.loader->fontMap()),
            "$Fancy=Schreibweise/0*1.000000;$Menu=Trade Gothic LT Std Extended/0*1.000000;");
  // The kit keeps the font movie, and the names that movie declares must be found in the loader's
  // font library.
  ASSERT_NE(kit.sharedFontMovie, nullptr);
  EXPECT_TRUE(kit.loader->fontLibrary()->HasFont("Schreibweise"));
  EXPECT_TRUE(kit.loader->fontLibrary()->HasFont("Trade Gothic LT Std Extended"));
  EXPECT_EQ(kit.loader->renderer(), kit.renderer);
  EXPECT_NE(kit.loader->imageCreator(), nullptr);
  EXPECT_NE(kit.fsCommandHandler, nullptr);
  EXPECT_NE(kit.userEventHandler, nullptr);

  // Again: nothing is made anew.
  const uikit::Loader* loader = kit.loader.get();
  // The different language makes this a real check: a second set-up on an initialised record must
  // ignore its arguments and keep the same loader.
  InitializeFlashKit(kit, kLANG_frFR);
  EXPECT_EQ(kit.loader.get(), loader);

  // Shutdown drops the loader, the renderer and the font movie, and clears the flag that makes a
  // repeated call do nothing.
  ShutdownFlashKit(kit);
  EXPECT_FALSE(kit.initialised);
  EXPECT_EQ(kit.loader, nullptr);
  EXPECT_EQ(kit.renderer, nullptr);
  EXPECT_EQ(kit.sharedFontMovie, nullptr);
  // The file opener and image creator stay with the record.
  EXPECT_NE(kit.fileOpener, nullptr);
  EXPECT_NE(kit.imageCreator, nullptr);
  ShutdownFlashKit(kit);  // not set up: nothing
  EXPECT_FALSE(kit.initialised);
}

TEST(FlashKitSetUp, WithoutAGraphicsDeviceTheGamesRendererFactoryLeavesTheCpuRasteriser) {
  FlashKitFiles files;
  InstallFlashDeviceRenderer();
  FlashKitState kit;
  InitializeFlashKit(kit, kLANG_enUS);
  // The factory is shared by the whole program. It is taken out before the first ASSERT, so that a
  // failure here cannot leave it installed for later tests.
  SetFlashRendererFactory(nullptr);
  ASSERT_TRUE(kit.initialised);
  // The factory alone does not decide the renderer: with no graphics device, set-up must still end
  // with a usable one, the CPU rasteriser, and must not claim to wrap device textures.
  EXPECT_NE(std::dynamic_pointer_cast<uikit::CpuRenderer>(kit.renderer), nullptr);
  EXPECT_EQ(kit.loader->renderer(), kit.renderer);
  EXPECT_FALSE(kit.wrapsDeviceTextures);
}

TEST(FlashKitSetUp, TheConfiguredFontSetOfTheTextLanguageIsApplied) {
  FlashKitFiles files;
  // FontIndexMap turns a language into an index into FontMapping. kLANG_deDE gives 1, so the
  // second FontMapper applies, with its own font file and its own aliases.
  files.Put("UI/FlashConfig.Flcfg", RsTypeOf<FlashConfig>::Descriptor(),
            "FlashConfig{FontIndexMap={kLANG_enUS=0;kLANG_deDE=1;};FontMapping=["
            "FontMapper{SharedFontFile=\"/Shared/Fonts.gfx\";FontMap={\"$Menu\"=<\"Sans\",MFF_Bold>;};},"
            "FontMapper{SharedFontFile=\"/Shared/FontsDE.gfx\";FontMap={\"$Menu\"=<\"Serif\",MFF_Italic>;"
            "\"$Fancy\"=<\"Serif\",MFF_Original>;};}];}");
  files.PutBlob("Data/UI/Fonts/Opt/Fonts.gfx",
                "Stage{width=8,height=8,frameRate=30}\nFont{name=\"Sans\",file=\"/Shared/Faces.sans.ttf\"}\n");
  files.PutBlob("Data/UI/FontsDE/Opt/FontsDE.gfx",
                "Stage{width=8,height=8,frameRate=30}\nFont{name=\"Serif\",file=\"/Shared/Faces.serif.ttf\"}\n");
  files.PutFontFace("Data/UI/Faces/Opt/Faces.serif.ttf", kSerif);
  files.PutFontFace("Data/UI/Faces/Opt/Faces.sans.ttf", kSans);

  // The number after the slash is the style: MFF_Bold shows as 1, MFF_Italic as 2 and MFF_Original
  // as 4. In the German row "$Fancy" comes before "$Menu" although the configuration lists them
  // the other way round.
  struct Case {
    u32 language;
    const char* map;
    const char* face;
  } const cases[] = {
      {kLANG_enUS, "$Menu=Sans/1*1.000000;", "Sans"},
      {kLANG_deDE, "$Fancy=Serif/4*1.000000;$Menu=Serif/2*1.000000;", "Serif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // Each language needs a record of its own, because set-up does nothing on one that is already
    // initialised.
    FlashKitState kit;
    InitializeFlashKit(kit, c.language);
    EXPECT_TRUE(kit.flashConfig.IsValid());
    EXPECT_FALSE(kit.fonts.builtIn);
    EXPECT_EQ(MapText(*kit.loader->fontMap()), c.map);
    // An exact list shows that only the chosen mapper's font file was loaded: English must not
    // bring in Serif, nor German Sans.
    EXPECT_EQ(kit.loader->fontLibrary()->FaceNames(), std::vector<std::string>{c.face});
  }
}

TEST(FlashKitFiles, TheOpenerReadsMappedBlobsAndTheKitFileFollowsTheEngineFile) {
  FlashKitFiles files;
  files.PutBlob("Data/UI/Menu/Opt/Menu.gfx", "0123456789");
  FlashFileOpener opener;
  // A missing Blob and an empty name both give null rather than a file object that is not valid.
  EXPECT_EQ(opener.OpenFile("/Shared/Missing.gfx"), nullptr);
  EXPECT_EQ(opener.OpenFile(""), nullptr);
  std::unique_ptr<uikit::File> file = opener.OpenFile("/Shared/Menu.gfx");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->IsValid());
  EXPECT_EQ(file->FilePath(), nullptr);  // a Blob's file records no path
  EXPECT_EQ(file->Length(), 10);
  char got[4] = {};
  EXPECT_EQ(file->Read(got, 3), 3);
  EXPECT_EQ(std::string(got, 3), "012");
  // SkipBytes answers the number of bytes skipped, not the new position: after reading 3 and
  // skipping 4, the position is 7 and 3 of the 10 bytes are left.
  EXPECT_EQ(file->SkipBytes(4), 4);
  EXPECT_EQ(file->Tell(), 7);
  EXPECT_EQ(file->BytesAvailable(), 3);
  EXPECT_EQ(file->SkipBytes(50), -1);  // the engine seek refuses it
  // Seek, unlike SkipBytes, answers the resulting position: 2 from the start, then one back from
  // there gives 1.
  EXPECT_EQ(file->Seek(2, uikit::SeekOrigin::kSet), 2);
  EXPECT_EQ(file->Seek(-1, uikit::SeekOrigin::kCurrent), 1);
  // The file can only be read: resizing it and copying into it are refused, while Flush still
  // reports success.
  EXPECT_FALSE(file->IsWritable());
  EXPECT_FALSE(file->ChangeSize(3));
  EXPECT_EQ(file->ErrorCode(), 0);
  EXPECT_TRUE(file->Flush());
  EXPECT_EQ(file->CopyFromStream(*file, 2), -1);
  EXPECT_TRUE(file->Close());
  EXPECT_FALSE(file->IsValid());
  // After Close, Read and SkipBytes answer -1, but BytesAvailable answers 0, so a zero there does
  // not tell a closed file from one read to its end.
  EXPECT_EQ(file->Read(got, 1), -1);
  EXPECT_EQ(file->SkipBytes(1), -1);
  EXPECT_EQ(file->BytesAvailable(), 0);
}

TEST(FlashKitTextures, AnEngineTextureIsWrappedOnceAndItsKitTextureLetGoWhenItIsReleased) {
  FlashKitState kit;
  // Wrapping needs only a renderer, so the kit is not set up and has no loader here.
  kit.renderer = uikit::MakeCpuRenderer();
  Texture texture;
  texture.internal = new TextureInternal;
  DdsImage& image = texture.internal->image;
  image.format = kTEXFMT_8888;
  image.width = 2;
  image.height = 1;
  // Two texels of four bytes each, matching the 2 x 1 size set above and the 8 bytes appended
  // below.
  const u8 bgra[8] = {10, 20, 30, 255, 1, 2, 3, 4};
  image.texels.Append(bgra, 8);
  texture.width = 2;
  texture.height = 1;

  std::shared_ptr<uikit::Texture> wrapped = WrapTextureForKit(kit, texture);
  ASSERT_NE(wrapped, nullptr);
  // The engine texture holds only a raw pointer to its kit texture; the shared pointers are what
  // keep that object alive.
  EXPECT_EQ(texture.uiTexture, wrapped.get());
  EXPECT_EQ(wrapped->Width(), 2);
  EXPECT_EQ(WrapTextureForKit(kit, texture), wrapped);

  // Release makes the kit texture invalid even though the test still holds a reference. That
  // reference also keeps the address good for the second call, which must find nothing to release.
  ReleaseKitTexture(kit, texture.uiTexture);
  EXPECT_FALSE(wrapped->IsValid());
  ReleaseKitTexture(kit, texture.uiTexture);  // known no more: ignored
  // Clearing the pointer makes the texture count as unwrapped again, so the last call has to judge
  // the changed format instead of answering with the earlier wrap.
  texture.uiTexture = nullptr;

  // Texels the kit cannot take (compressed) give no kit texture.
  image.format = kTEXFMT_8888 + 1;
  EXPECT_EQ(WrapTextureForKit(kit, texture), nullptr);
}

TEST(FlashKitTextures, TheLoadingPictureIsSwappedOnlyForAnExportedImageAndRestoredOnce) {
  FlashKitState kit;
  kit.renderer = uikit::MakeCpuRenderer();
  // The loader is put together by hand because the movies come from bytes in memory: no stored
  // files, configuration or font set are needed.
  kit.loader = std::make_shared<uikit::Loader>(std::make_shared<FlashFileOpener>());
  kit.loader->SetRenderer(kit.renderer);
  kit.loader->SetLog(std::make_shared<FlashLogger>());
  const std::string source =
      "Stage{width=8,height=8,frameRate=30}\n"
      "Export{name=\"LoadingTexture\",image={width=1,height=1,pixels=\"\\255\\0\\0\\255\"}}\n";
  std::shared_ptr<uikit::MovieDef> movie =
      kit.loader->CreateMovieFromBytes("Loading.gfx", std::vector<uint8_t>(source.begin(), source.end()));
  ASSERT_NE(movie, nullptr);
  // This export has the right name but is a sound, and the next movie has no export at all. Both
  // swaps must be refused without adding anything to `replaced`.
  const std::string soundSource =
      "Stage{width=8,height=8,frameRate=30}\nExport{name=\"LoadingTexture\",kind=\"sound\"}\n";
  std::shared_ptr<uikit::MovieDef> sound = kit.loader->CreateMovieFromBytes(
      "Sound.gfx", std::vector<uint8_t>(soundSource.begin(), soundSource.end()));
  ASSERT_NE(sound, nullptr);
  const std::string plainSource = "Stage{width=8,height=8,frameRate=30}\n";
  std::shared_ptr<uikit::MovieDef> plain = kit.loader->CreateMovieFromBytes(
      "Plain.gfx", std::vector<uint8_t>(plainSource.begin(), plainSource.end()));
  ASSERT_NE(plain, nullptr);

  Texture texture;
  texture.internal = new TextureInternal;
  texture.internal->image.format = kTEXFMT_8888;
  texture.internal->image.width = texture.internal->image.height = 1;
  const u8 bgra[4] = {0, 255, 0, 255};
  texture.internal->image.texels.Append(bgra, 4);
  texture.width = texture.height = 1;

  FlashReplacedImages replaced;
  EXPECT_FALSE(RestoreLoadingTexture(replaced));
  EXPECT_FALSE(ReplaceLoadingTexture(kit, *plain, texture, replaced));
  EXPECT_FALSE(ReplaceLoadingTexture(kit, *sound, texture, replaced));
  EXPECT_TRUE(replaced.empty());

  uikit::ExportedResource* exported = movie->GetExport("LoadingTexture");
  ASSERT_NE(exported, nullptr);
  // Holding the movie's own picture keeps it alive through the swap and gives the restore
  // something to be compared with.
  const std::shared_ptr<uikit::Texture> own = exported->image->texture;
  ASSERT_TRUE(ReplaceLoadingTexture(kit, *movie, texture, replaced));
  EXPECT_EQ(exported->image->texture.get(), texture.uiTexture);
  // Swapping twice must not record the first replacement as the original. One restore has to bring
  // back `own`, and a second restore then finds nothing left and answers false.
  ASSERT_TRUE(ReplaceLoadingTexture(kit, *movie, texture, replaced));
  EXPECT_TRUE(RestoreLoadingTexture(replaced));
  EXPECT_EQ(exported->image->texture, own);
  EXPECT_FALSE(RestoreLoadingTexture(replaced));
  // The kit's wraps are dropped by hand, after which `uiTexture` may point at a freed object, so
  // it is cleared before the texture itself is destroyed.
  kit.wrapped.clear();
  texture.uiTexture = nullptr;
}

TEST(FlashKitTextures, ImageRequestsThatNameNoGameTextureAreLeftToTheKit) {
  FlashKitFiles files;
  FlashKitState kit;
  kit.renderer = uikit::MakeCpuRenderer();
  // This list is lent to the kit to collect engine textures while a movie is created. It must
  // still be empty at the end, so a request that is turned down leaves no reference behind.
  Array<RsRef<Texture>> creating(kMEMTAG_Flash);
  kit.creatingMovieTextures = &creating;
  FlashImageCreator creator(kit);
  struct Case {
    uikit::ImageInputKind kind;
    const char* path;
  } const cases[] = {
      {uikit::ImageInputKind::kFile, "Key_Enter.png"},         // no folder part
      {uikit::ImageInputKind::kImage, "Icons/Key_Enter.png"},  // not a file request
      {uikit::ImageInputKind::kFile, "Icons/Key_Enter.png"},   // no such texture
      {uikit::ImageInputKind::kFile, "Icons\\Key_Enter.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    uikit::ImageRequest request;
    request.kind = c.kind;
    request.filePath = c.path;
    request.sourceMovie = "PC_Keys.gfx";
    // Null hands the request back to the kit.
    EXPECT_EQ(creator.CreateImage(request), nullptr);
  }
  EXPECT_EQ(creating.Count(), 0u);
}
