// Linked into every GoogleTest program: each test's scratch folder goes
// when the test ends, so that no run leaves files behind and no test sees
// another's.

#include <gtest/gtest.h>

#include "testkit/capture.h"

namespace {

class ScratchCleanup : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { velmo::remove_scratch_dir(); }
};

// Registered before main runs the tests; GoogleTest owns the listener.
const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ScratchCleanup);
    return true;
}();

}  // namespace
