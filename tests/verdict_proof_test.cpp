// A test program that exists to be judged, by check_gtest_verdicts.py: it
// tests nothing of the library.  Each test is one way in which a program
// can fail to give a full account of its tests.  Run whole, its last test
// reads an unreadable page; the disabled one, run only when asked for by
// name, ends the program with status 0 part-way, as a crash under Wine's
// crash debugger can.
#include <gtest/gtest.h>

#include <cstdlib>

#include "guarded_memory.h"

namespace {

TEST(VerdictProof, Passes) { EXPECT_EQ(std::atoi("7"), 7); }

TEST(VerdictProof, IsSkipped) { GTEST_SKIP() << "skipped on purpose"; }

TEST(VerdictProof, DISABLED_EndsTheProgramWithStatusZero) { std::_Exit(0); }

// Last: the program ends here.
TEST(VerdictProof, ReadsAnUnreadablePage) {
  guarded_block block(16);
  const volatile char *past_the_end = block.data() + block.size();
  EXPECT_NE(*past_the_end, 1);
}

}  // namespace
