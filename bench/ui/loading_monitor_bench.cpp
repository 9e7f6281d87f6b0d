// The loading monitor's frame: one pass of its loop with a loading screen
// up (the loading and saving movies advanced by 1/15 s and drawn on the
// kit's CPU rasteriser, the frame's hand-off and poke poll around them, on
// a clock that does not sleep) against the same AdvanceMovie and Render
// calls made directly on the calling thread. The aim is within 1.2x and
// far inside the 1/15 s a frame has. A second benchmark reports the CPU
// time the real monitor thread spends over 2 s with no screen up: it must
// block on its semaphore, not spin.
#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <time.h>

#include "platform/clock.h"
#include "platform/sync.h"
#include "render/device/texture_ref.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/blob.h"
#include "resource/types/resource_types.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/flash/flash_resources.h"
#include "ui/screens/loading_monitor.h"

namespace {

constexpr f32 kFrame = 1.0f / 15.0f;

// A screen-sized movie with some shapes and a text, like a loading screen.
const char* const kMovieSource =
    "Stage{width=320,height=180,frameRate=15,background=0x000000}\n"
    "Shape{name='back',x=0,y=0,width=320,height=180,color=0xFF202830}\n"
    "Shape{name='strip',x=0,y=150,width=320,height=30,color=0xD0101018}\n"
    "Text{name='label',x=12,y=156,width=120,height=18,size=12,color=0xFFF4ECD8,text='Loading'}\n"
    "for i = 1, 4 do Shape{name='dot' .. i,x=260 + i * 10,y=162,width=5,height=5,color=0xFFE8C890} end\n"
    "frames = 0\nfunction onEnterFrame() frames = frames + 1 end\n"
    "Frame{label='a'}\nFrame{}\nFrame{action=function() gotoAndPlay('a') end}\n";

// A read root in a scratch folder with the two movies as loose resources,
// a movie manager over it drawing 640 x 360 on the CPU.
class BenchScreens {
public:
  BenchScreens() {
    char folder[] = "/tmp/kw_bench_monitor_XXXXXX";
    if (::mkdtemp(folder) != nullptr) m_root = folder;
    SetFileRoot(kFileRoot_Read, m_root.c_str());
    RegisterResourceTypes();
    RegisterFlashResourceTypes();
    m_table = new Rs_InstanceMgr();
    m_table->Reset();
    m_table->GetIoMgr()->Start();
    for (const char* name : {"Loading", "Saving"}) {
      const std::string stem(name);
      PutFile("Data/UI/" + stem + "/Opt/" + stem + ".gfx", kMovieSource, false);
      CreateIndieFile(("Data/UI/" + stem + "/Opt/" + stem + ".gfx").c_str(), RsTypeOf<Blob>::Descriptor());
      const std::string record = "UI/Flash/" + stem + "/" + stem + ".dui";
      PutFile(record, "DUIMovie{FlashFile=\"/Shared/" + stem + ".gfx\";Textures=[];}", true);
      CreateIndieFile(record.c_str(), RsTypeOf<DUIMovie>::Descriptor());
    }
    state = luaL_newstate();
    luaL_openlibs(state);
    FlashMovieManager::Initialize(state);
    if (FlashMovieManager* ui = FlashMovieManager::Get()) {
      ui->SetTargetSize(640, 360);
      ui->InitializeKit(0);
    }
  }
  ~BenchScreens() {
    FlashMovieManager::Shutdown();
    lua_close(state);
    m_table->GetIoMgr()->Stop();
    m_table->Shutdown();
    delete m_table;
    if (!m_root.empty()) ::nftw(m_root.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  lua_State* state = nullptr;

private:
  void PutFile(const std::string& file, const std::string& body, bool textResource) {
    for (size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1))
      ::mkdir((m_root + "/" + file.substr(0, slash)).c_str(), 0777);
    FILE* f = std::fopen((m_root + "/" + file).c_str(), "wb");
    if (f == nullptr) return;
    if (textResource) {
      const std::string text = "1 " + body;
      const u32 count = u32(text.size());
      std::fwrite(&count, 4, 1, f);
      std::fwrite(text.data(), 1, text.size(), f);
    } else {
      std::fwrite(body.data(), 1, body.size(), f);
    }
    std::fclose(f);
  }
  static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

  std::string m_root;
  Rs_InstanceMgr* m_table = nullptr;
};

// The frame's time as the monitor sees it, without sleeping.
class NoSleep : public LoadingMonitor::Timing {
public:
  f64 Now() override { return f64(plat::PerformanceCounter()) / f64(plat::PerformanceFrequency()); }
  void Sleep(u32) override {}
  bool WaitForPoke(plat::SemaphoreObject* semaphore, u32) override {
    return plat::WaitSemaphore(semaphore, 0) == plat::WaitResult::Signaled;
  }
};

class CpuDisplay : public LoadingMonitor::Display {
public:
  void AcquireDevice() override {}
  void ReleaseDevice() override {}
  bool BeginFrame() override { return true; }
  void DrawMovies() override { FlashMovieManager::Get()->Render(nullptr); }
  void FinishFrame() override {}
  f32 GetFadeStrength() override { return 0.0f; }
  RsRef<Texture> GetDefaultBackground() override { return RsRef<Texture>(); }
};

void BM_LoadingMonitorFrame(benchmark::State& state) {
  BenchScreens screens;
  NoSleep timing;
  CpuDisplay display;
  LoadingMonitor monitor(&timing, &display);
  monitor.Start(GetDUIMovieRef(LoadingMonitor::kLoadingMovie), GetDUIMovieRef(LoadingMonitor::kSavingMovie), false);
  monitor.AddMovies();
  monitor.RunOnce();  // takes the poke of AddMovies
  FlashMovieManager* ui = FlashMovieManager::Get();
  if (ui == nullptr || monitor.GetLoadingMovie() == nullptr || !monitor.StartLoading(RsRef<Texture>())) {
    state.SkipWithError("the monitor's movies do not play");
    return;
  }
  monitor.SetHeld(true);
  monitor.ShowSaving();
  monitor.RunOnce();  // enters the loading screen
  FlashMovie* loading = monitor.GetLoadingMovie();
  FlashMovie* saving = monitor.GetSavingMovie();
  double ours = 0.0, direct = 0.0;
  s64 iterations = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    monitor.RunOnce();
    const auto t1 = std::chrono::steady_clock::now();
    ui->AdvanceMovie(loading, kFrame);
    ui->AdvanceMovie(saving, kFrame);
    benchmark::DoNotOptimize(ui->Render(nullptr));
    const auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double, std::micro>(t1 - t0).count();
    direct += std::chrono::duration<double, std::micro>(t2 - t1).count();
    ++iterations;
  }
  state.counters["monitor_us"] = iterations > 0 ? ours / double(iterations) : 0.0;
  state.counters["direct_us"] = iterations > 0 ? direct / double(iterations) : 0.0;
  state.counters["ratio"] = direct > 0.0 ? ours / direct : 0.0;
  state.counters["frame_share"] = iterations > 0 ? ours / double(iterations) / (1e6 * kFrame) : 0.0;
  monitor.Shutdown();
}
BENCHMARK(BM_LoadingMonitorFrame);

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_IdleMonitorThreadCpu(benchmark::State& state) {
  BenchScreens screens;
  CpuDisplay display;
  for (auto _ : state) {
    LoadingMonitor monitor(nullptr, &display);
    monitor.Start(GetDUIMovieRef(LoadingMonitor::kLoadingMovie), GetDUIMovieRef(LoadingMonitor::kSavingMovie));
    monitor.AddMovies();
    // The thread waits with no screen up; this thread only sleeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double cpu0 = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu1 = ProcessCpuSeconds();
    monitor.Shutdown();
    state.counters["idle_cpu_ms"] = (cpu1 - cpu0) * 1e3;
    state.counters["frames"] = double(monitor.GetFramesDrawn());
  }
}
BENCHMARK(BM_IdleMonitorThreadCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
