/*
 * Checks how generation jobs are registered by id and cancelled through a StreamRegistry.
 * Registering returns a pointer to the job, and the tests read its cancelled flag after a cancel
 * call, so a job that was replaced or removed can still be inspected. Each test builds its own
 * registry, so neither ids nor a poisoned lock carry over between tests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "ai/inference/registry.hpp"

using namespace ai::inference;

namespace {

TEST(GenerationRegistry, CancelByIdOrAll) {
  StreamRegistry registry;
  auto a = register_generation(registry, "tab#1");
  auto b = register_generation(registry, "tab#2");

  cancel_generation(registry, std::string("tab#1 "));  // the id is used as received
  EXPECT_FALSE(a->cancelled);
  cancel_generation(registry, std::string("nobody"));
  EXPECT_FALSE(a->cancelled || b->cancelled);
  cancel_generation(registry, std::string("tab#1"));
  EXPECT_TRUE(a->cancelled);
  EXPECT_FALSE(b->cancelled);

  // An absent, empty or whitespace-only id cancels everything. b stays cancelled from the first
  // pass on, so the fresh c is what proves the later passes.
  for (auto blank : {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(" \t")}) {
    auto c = register_generation(registry, "tab#3");
    cancel_generation(registry, blank);
    EXPECT_TRUE(b->cancelled && c->cancelled);
  }
}

TEST(GenerationRegistry, SameIdReplacesAndEarlyEndRemovesTheNewer) {
  StreamRegistry registry;
  auto first = register_generation(registry, "j");
  auto second = register_generation(registry, "j");
  cancel_generation_job(registry, "j");
  // The second registration took over the id, so the cancel passes the first job by.
  EXPECT_FALSE(first->cancelled);
  EXPECT_TRUE(second->cancelled);

  auto third = register_generation(registry, "k");
  auto fourth = register_generation(registry, "k");
  // Removal goes by id alone, so the entry that goes is the fourth job's.
  unregister_generation(registry, "k");  // the first generation ends first
  cancel_generation_job(registry, "k");
  EXPECT_FALSE(fourth->cancelled);
  cancel_all_generations(registry);
  EXPECT_FALSE(fourth->cancelled) << "only registered jobs are reached";
}

TEST(GenerationRegistry, CancelAllDoesNotReachLaterJobs) {
  StreamRegistry registry;
  auto old_job = register_generation(registry, "a");
  cancel_all_generations(registry);
  auto new_job = register_generation(registry, "b");
  EXPECT_TRUE(old_job->cancelled);
  EXPECT_FALSE(new_job->cancelled);
}

TEST(GenerationRegistry, WaiterWakesOnCancel) {
  StreamRegistry registry;
  auto job = register_generation(registry, "wait");
  auto waiter = std::async(std::launch::async, [job] { wait_until_cancelled(*job); });
  // The timeout shows that the waiter is still blocked before the cancel. A future from
  // std::launch::async joins in its destructor, so a waiter that never woke would also hold up the
  // end of the test.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  cancel_generation(registry, std::string("wait"));
  EXPECT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(GenerationRegistry, PoisonedLockMakesOperationsQuiet) {
  StreamRegistry registry;
  auto before = register_generation(registry, "x");
  try {
    // The guard is destroyed while the exception unwinds, and that marks the lock as poisoned.
    auto held = registry.jobs.lock();
    throw std::runtime_error("a body failed with the lock held");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(registry.jobs.poisoned());
  auto after = register_generation(registry, "y");  // returned, not entered
  cancel_generation(registry, std::string("y"));
  cancel_all_generations(registry);
  EXPECT_FALSE(after->cancelled);
  EXPECT_FALSE(before->cancelled);
}

}  // namespace
