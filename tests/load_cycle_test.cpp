// The load cycle against the recording engine.
#include <gtest/gtest.h>

#include <cstdint>

#include "fake_engine.h"
#include "load_cycle.h"

namespace {

using fake_engine::call_kind;

// Arbitrary addresses that the tests only pass on and compare, never dereference.
void *const kInstance = reinterpret_cast<void *>(std::uintptr_t{0x10000000});
// Not null, so that the attach test can tell a null handed to the engine from this argument passed
// through.
void *const kReserved = reinterpret_cast<void *>(std::uintptr_t{0xDEADBEEF});

using entry_point = int(BRISALUN_CALL *)(void *, std::uint32_t, void *);

// Runs each test once per entry point. The engine's record is shared between tests, so SetUp
// clears it before each one.
class LoadCycle : public ::testing::TestWithParam<entry_point> {
 protected:
  void SetUp() override { fake_engine::reset(); }
  entry_point entry() const { return GetParam(); }
};

TEST_P(LoadCycle, AttachCallsTheEngineOnceWithHandleNullNull) {
  EXPECT_EQ(entry()(kInstance, brisalun::kProcessAttach, kReserved), 1);
  // ASSERT rather than EXPECT: the test must stop here if nothing was recorded, because the next
  // line indexes the first call.
  ASSERT_EQ(fake_engine::calls().size(), 1u);
  const auto &attach = fake_engine::calls()[0];
  EXPECT_EQ(attach.kind, call_kind::attach);
  EXPECT_EQ(attach.instance, kInstance);
  EXPECT_EQ(attach.argv, nullptr);
  EXPECT_EQ(attach.reserved, nullptr);
  EXPECT_TRUE(fake_engine::attached());
}

// reset(0) makes the engine's attach report failure, which the entry point returns as 0. The
// detach that follows still reaches the engine and is recorded as the second call, yet it returns
// 1 and the engine stays unattached.
TEST_P(LoadCycle, FailedAttachRefusesTheLoadAndTheLaterDetachDoesNothing) {
  fake_engine::reset(0);
  EXPECT_EQ(entry()(kInstance, brisalun::kProcessAttach, nullptr), 0);
  EXPECT_FALSE(fake_engine::attached());
  EXPECT_EQ(entry()(kInstance, brisalun::kProcessDetach, nullptr), 1);
  ASSERT_EQ(fake_engine::calls().size(), 2u);
  EXPECT_EQ(fake_engine::calls()[0].kind, call_kind::attach);
  EXPECT_EQ(fake_engine::calls()[1].kind, call_kind::detach);
  EXPECT_FALSE(fake_engine::attached());
}

// The entry point turns the engine's result into 0 or 1: -7 comes back as 1, not as -7.
TEST_P(LoadCycle, AnyNonzeroAttachResultCountsAsAttached) {
  fake_engine::reset(-7);
  EXPECT_EQ(entry()(kInstance, brisalun::kProcessAttach, nullptr), 1);
}

TEST_P(LoadCycle, FullCycleIsOneAttachThenOneDetach) {
  EXPECT_EQ(entry()(kInstance, brisalun::kProcessAttach, nullptr), 1);
  EXPECT_EQ(entry()(kInstance, brisalun::kThreadAttach, nullptr), 1);
  EXPECT_EQ(entry()(kInstance, brisalun::kThreadDetach, nullptr), 1);
  EXPECT_EQ(entry()(kInstance, brisalun::kProcessDetach, kReserved), 1);
  // Four notifications but two engine calls: the thread attach and detach in between return 1
  // without reaching the engine.
  ASSERT_EQ(fake_engine::calls().size(), 2u);
  EXPECT_EQ(fake_engine::calls()[0].kind, call_kind::attach);
  EXPECT_EQ(fake_engine::calls()[1].kind, call_kind::detach);
  EXPECT_FALSE(fake_engine::attached());
}

// Covers both thread reasons and values outside the four named ones, up to the largest 32-bit
// value.
TEST_P(LoadCycle, ThreadAndUnknownReasonsReturnOneAndCallNothing) {
  for (const std::uint32_t reason :
       {brisalun::kThreadAttach, brisalun::kThreadDetach, std::uint32_t{4},
        std::uint32_t{99}, std::uint32_t{0xFFFFFFFF}}) {
    SCOPED_TRACE(reason);
    // Even when an attach would fail: nothing is attempted.
    fake_engine::reset(0);
    EXPECT_EQ(entry()(kInstance, reason, kReserved), 1);
    EXPECT_TRUE(fake_engine::calls().empty());
  }
}

// The generator names each instance after its entry point, so a failure shows which of the two
// broke.
INSTANTIATE_TEST_SUITE_P(EntryPoints, LoadCycle,
                         ::testing::Values(&DllMain, &DllEntryPoint),
                         [](const auto &info) {
                           return info.param == &DllMain ? "DllMain" : "DllEntryPoint";
                         });

}  // namespace
