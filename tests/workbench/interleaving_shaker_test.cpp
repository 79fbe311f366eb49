// The shaken interleavings' draws: the same seed and place give the same pauses, another seed
// or place others, and with shaking off nothing is drawn.
#include "workbench/interleaving_shaker.h"

#include <gtest/gtest.h>

#include <vector>

namespace workbench {
namespace {

// The pause count after each of 64 points of one delivery.
std::vector<unsigned> PausesOf(bool shaking, uint64_t seed, size_t message, unsigned repeat,
                               unsigned thread) {
  ShakenDelivery delivery(shaking, seed, message, repeat, thread);
  std::vector<unsigned> pauses{delivery.pauses()};
  for (int point = 0; point < 63; ++point) {
    ShakeHere();
    pauses.push_back(delivery.pauses());
  }
  return pauses;
}

TEST(InterleavingShaker, TheSameSeedAndPlaceGiveTheSamePauses) {
  const std::vector<unsigned> first = PausesOf(true, 7, 1, 2, 3);
  EXPECT_EQ(PausesOf(true, 7, 1, 2, 3), first);
  EXPECT_GT(first.back(), 0u);
  EXPECT_LT(first.back(), 64u) << "a quarter of the points are left alone";
  // Each other seed or place draws another sequence.
  EXPECT_NE(PausesOf(true, 8, 1, 2, 3), first);
  EXPECT_NE(PausesOf(true, 7, 0, 2, 3), first);
  EXPECT_NE(PausesOf(true, 7, 1, 0, 3), first);
  EXPECT_NE(PausesOf(true, 7, 1, 2, 0), first);
}

TEST(InterleavingShaker, NothingIsDrawnWithShakingOffOrOutsideADelivery) {
  EXPECT_EQ(PausesOf(false, 7, 1, 2, 3), std::vector<unsigned>(64, 0u));
  ShakeHere();  // no delivery on this thread: returns at once
  ShakenDelivery outer(true, 1, 0, 0, 0);
  const unsigned before = outer.pauses();
  {
    ShakenDelivery inner(false, 1, 0, 0, 0);
    for (int point = 0; point < 16; ++point) ShakeHere();
  }
  EXPECT_EQ(outer.pauses(), before) << "the inner delivery took the points";
}

}  // namespace
}  // namespace workbench
