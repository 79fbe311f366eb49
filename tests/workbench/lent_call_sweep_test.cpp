// The calls the sweep fails in turn are the ones its first run listed, in order from 1.
#include "workbench/lent_call_sweep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace workbench {
namespace {

TEST(LentCallSweep, TakesTheListedCallsInTheirOrderOnly) {
  const std::vector<std::string> lines = {
      "Seed: 7",
      "Failable call 1: a lookup of the host service 0x9cca5603 (the allocator), outside any "
      "delivery",
      "  faulty: ProcessMessage(49, 1): set the result to 1",
      "Failable call 2: an allocation of 16 bytes through the host's allocator, during the "
      "delivery of line 6 (49, 1)",
      "Failable call 4: out of order",    // not the next number: not taken
      "Failable call 3 without a colon",  // not a listing
      "Failable call 3: item 1's GetIo, during the delivery of line 9 (49, 2)",
  };
  const std::vector<std::string> expected = {
      "a lookup of the host service 0x9cca5603 (the allocator), outside any delivery",
      "an allocation of 16 bytes through the host's allocator, during the delivery of line 6 "
      "(49, 1)",
      "item 1's GetIo, during the delivery of line 9 (49, 2)",
  };
  EXPECT_EQ(ListedFailableCalls(lines), expected);
  EXPECT_TRUE(ListedFailableCalls({"Result: no problem found"}).empty());
}

}  // namespace
}  // namespace workbench
