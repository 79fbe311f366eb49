/*
 * Runs the tests with the observer already installed; InitGoogleTest must shorten argc before
 * SetArguments.
 */
#include <gtest/gtest.h>

#include "tests/support/arguments.h"
#include "tests/support/check_reports.h"

int main(int argc, char** argv) {
  testsupport::InstallRuntimeCheckObserver();
  ::testing::InitGoogleTest(&argc, argv);
  testsupport::SetArguments(argc, argv);
  return RUN_ALL_TESTS();
}
