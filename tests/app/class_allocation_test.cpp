// Every class of the engine's base and the application shell that has its
// own allocation function, refused its memory by the allocator. This lives
// in the application's tests because theirs is the one executable that
// links every layer those classes come from (core, object, resource, app).
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "app/application.h"
#include "app/input_devices.h"
#include "core/memory/memory.h"
#include "core/threads/thread.h"
#include "tests/support/out_of_memory_fixture.h"
#include "core/threads/worker_pool.h"
#include "core/time/timer.h"
#include "object/entity/entity.h"
#include "object/reflection/rtti_object.h"
#include "object/simulation/action.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"
#include "resource/files/win32_file.h"

namespace {


s32 LiveBlocksOfEveryTag() {
  s32 total = 0;
  for (const MemTagStats& stats : g_memTagStats) total += stats.count.load();
  return total;
}

// Whether a new-expression may yield null: only when the allocation
// function it calls cannot throw. Otherwise a null result would be
// constructed over.
template <class T>
constexpr bool kAllocatesWithoutThrowing = noexcept(T::operator new(sizeof(T)));

int ClassAllocationIdleThread(Thread*, void*) { return 0; }

// The application shell is abstract; the smallest application inherits its
// allocation function.
class ClassAllocationApp : public KWApp {
public:
  ClassAllocationApp() : KWApp(0xB3, 720, 1280) {}
  bool Initialize() override { return false; }
  void Shutdown() override {}
  void Update(f32) override {}
};

// Likewise the input device base.
class ClassAllocationDevice : public PhysicalInputDevice {
public:
  ClassAllocationDevice() : PhysicalInputDevice(kINPUTDEVICE_Keyboard, 0, 0) {}
  s32 Poll() override { return 0; }
  void DispatchEvents() override {}
  bool OwnsCode(s32) const override { return false; }
  u8 GetValue(s32) const override { return 0; }
};

// Each case runs one new-expression for its class and answers whether it
// gave null (deleting the object when it did not).
template <class T>
bool ClassAllocationYieldedNull(T* object) {
  bool null = object == nullptr;
  delete object;
  return null;
}

struct ClassAllocationCase {
  const char* className;
  bool allocatesWithoutThrowing;
  bool (*allocate)();
};

const ClassAllocationCase kClassAllocationCases[] = {
    {"FrameTimer", kAllocatesWithoutThrowing<FrameTimer>,
     [] { return ClassAllocationYieldedNull(new FrameTimer("cpu0", nullptr)); }},
    {"Thread", kAllocatesWithoutThrowing<Thread>,
     [] { return ClassAllocationYieldedNull(new Thread(&ClassAllocationIdleThread, nullptr, "worker")); }},
    {"Thread::StartClosure", noexcept(Thread::StartClosure::operator new(sizeof(Thread::FreeStartClosureImpl), 0u)),
     [] {
       return ClassAllocationYieldedNull<Thread::StartClosure>(
           new (u32(kMEMTAG_Thread)) Thread::FreeStartClosureImpl(&ClassAllocationIdleThread, nullptr));
     }},
    {"ThreadImpl", kAllocatesWithoutThrowing<ThreadImpl>, [] { return ClassAllocationYieldedNull(new ThreadImpl); }},
    {"ThreadPool", kAllocatesWithoutThrowing<ThreadPool>,
     [] { return ClassAllocationYieldedNull(new ThreadPool(0, nullptr, nullptr, nullptr, "Sim")); }},
    {"RTTIObject", kAllocatesWithoutThrowing<RTTIObject>, [] { return ClassAllocationYieldedNull(new RTTIObject); }},
    {"Entity", kAllocatesWithoutThrowing<Entity>, [] { return ClassAllocationYieldedNull(new Entity); }},
    {"KW::State", kAllocatesWithoutThrowing<KW::State>, [] { return ClassAllocationYieldedNull(new KW::State); }},
    {"StateMachine", kAllocatesWithoutThrowing<StateMachine>,
     [] { return ClassAllocationYieldedNull(new StateMachine(nullptr)); }},
    {"Action", kAllocatesWithoutThrowing<Action>, [] { return ClassAllocationYieldedNull(new Action); }},
    {"SimWorld", kAllocatesWithoutThrowing<SimWorld>, [] { return ClassAllocationYieldedNull(new SimWorld(WORLD_FX)); }},
    {"File", kAllocatesWithoutThrowing<File>, [] { return ClassAllocationYieldedNull<File>(new Win32File(-1)); }},
    {"KWApp", kAllocatesWithoutThrowing<KWApp>, [] { return ClassAllocationYieldedNull<KWApp>(new ClassAllocationApp); }},
    {"PhysicalInputDevice", kAllocatesWithoutThrowing<PhysicalInputDevice>,
     [] { return ClassAllocationYieldedNull<PhysicalInputDevice>(new ClassAllocationDevice); }},
};

class ClassAllocation : public OutOfMemoryFixture {};

}  // namespace

TEST_F(ClassAllocation, RefusedMemoryGivesNullAfterOneHandlerCall) {
  for (const ClassAllocationCase& c : kClassAllocationCases) {
    SCOPED_TRACE(c.className);
    EXPECT_TRUE(c.allocatesWithoutThrowing);
    // A throwing allocation function would have its null constructed over:
    // only the declared-noexcept ones are run refused.
    if (!c.allocatesWithoutThrowing) continue;
    s_handlerCalls = 0;
    s32 before = LiveBlocksOfEveryTag();
    MemInjectFailures(0, 1);
    EXPECT_TRUE(c.allocate());
    MemInjectFailures(0, 0);
    EXPECT_EQ(s_handlerCalls.load(), 1);
    EXPECT_EQ(LiveBlocksOfEveryTag(), before);
  }
}
