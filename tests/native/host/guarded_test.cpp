#include <gtest/gtest.h>

#include <stdexcept>

#include "host/guarded.hpp"

namespace {

TEST(Guarded, OnlyAnEscapingExceptionPoisons) {
  host::Guarded<int> state(1);
  {
    auto held = state.lock();
    ASSERT_TRUE(held);
    **held = 2;  // an ordinary error reply leaves the lock normally
  }
  EXPECT_FALSE(state.poisoned());
  try {
    // An exception caught inside the holder's scope does not poison either.
    auto held = state.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  } catch (...) {
  }
  EXPECT_FALSE(state.poisoned());
  try {
    auto held = state.lock();
    throw std::runtime_error("escapes");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state.poisoned());
  EXPECT_FALSE(state.lock());
}

}  // namespace
