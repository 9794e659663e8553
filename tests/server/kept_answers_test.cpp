/*
 * Checks a cache that makes an answer when it is first asked for and makes it again in the
 * background once it has aged. Each test gives KeptAnswers an age and a listener for failures,
 * then calls Get with a key and a function that makes the answer. Atomic counters tell how many
 * makings have begun, and a promise holds one of them still, so that a test can ask in the middle
 * of it.
 */
#include "server/kept_answers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace server {
namespace {

using namespace std::chrono_literals;

// Short enough for a background making to come round within a test. Tests that want none use an
// hour instead.
constexpr auto Fresh = 50ms;
constexpr auto Patience = 10s;  // far beyond any wait a loaded machine makes

// Waits until `done` holds, or Patience runs out; whether it held.
template <typename Condition>
bool Eventually(Condition done) {
    const auto until = std::chrono::steady_clock::now() + Patience;
    // The condition is tried before the clock, so one that holds already succeeds without a sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(KeptAnswers, TheFirstAskerMakesItAndTheOthersWaitForThatOne) {
    std::atomic<int> made = 0;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    KeptAnswers kept(1h, [](const std::string&) {});
    const auto make = [&] {
        ++made;
        released.wait();
        return std::string("ranking");
    };
    // Runs on a thread of its own, as Get blocks here until the promise is released.
    auto first = std::async(std::launch::async, [&] { return *kept.Get("json", make); });
    // The second asker may start only when the first making is under way; otherwise it could
    // become the first itself.
    ASSERT_TRUE(Eventually([&] { return made == 1; }));
    auto second = std::async(std::launch::async, [&] { return *kept.Get("json", make); });
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout)
        << "an asker had nothing to give";
    release.set_value();
    EXPECT_EQ(first.get(), "ranking");
    EXPECT_EQ(second.get(), "ranking");
    EXPECT_EQ(made, 1);
}

TEST(KeptAnswers, AnAnswerAskedForIsMadeAgainWhileAskersAreGivenTheOneBefore) {
    std::atomic<int> made = 0;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    KeptAnswers kept(Fresh, [](const std::string&) {});  // after what its makings use
    const auto make = [&] {
        // The second making, in the background, is held until released.
        if (++made == 2) {
            released.wait();
        }
        return "ranking " + std::to_string(made.load());
    };
    EXPECT_EQ(*kept.Get("json", make), "ranking 1");
    EXPECT_EQ(*kept.Get("json", make), "ranking 1");  // asked for since made
    ASSERT_TRUE(Eventually([&] { return made == 2; }));
    EXPECT_EQ(*kept.Get("json", make), "ranking 1");
    release.set_value();
    // Asked repeatedly, because the released making finishes on another thread at a time the test
    // cannot know.
    ASSERT_TRUE(Eventually([&] { return *kept.Get("json", make) == "ranking 2"; }));
}

TEST(KeptAnswers, OneThatCannotBeMadeAgainKeepsTheOneBeforeAndSaysWhy) {
    std::promise<std::string> told;
    std::atomic<bool> failing = false;
    KeptAnswers kept(Fresh, [&](const std::string& why) {
        static std::once_flag once;
        // A promise takes one value and throws on a second, while a failing making may be tried
        // and reported more than once.
        std::call_once(once, [&] { told.set_value(why); });
    });
    const auto make = [&] {
        if (failing) {
            throw std::runtime_error("the database is away");
        }
        return std::string("ranking");
    };
    EXPECT_EQ(*kept.Get("json", make), "ranking");
    failing = true;
    EXPECT_EQ(*kept.Get("json", make), "ranking");
    auto why = told.get_future();
    ASSERT_EQ(why.wait_for(Patience), std::future_status::ready);
    EXPECT_EQ(why.get(), "the database is away");
    EXPECT_EQ(*kept.Get("json", make), "ranking");
}

TEST(KeptAnswers, OneNotAskedForIsNotMadeAgain) {
    std::atomic<int> made = 0;
    KeptAnswers kept(Fresh, [](const std::string&) {});
    const auto make = [&] { return std::to_string(++made); };
    kept.Get("json", make);
    // Asked once more after its making: made once more in the background, then left.
    kept.Get("json", make);
    ASSERT_TRUE(Eventually([&] { return made == 2; }));
    // Ten ages pass without a Get. The wait above watches the counter for the same reason: a Get
    // would itself count as asking.
    std::this_thread::sleep_for(10 * Fresh);
    EXPECT_EQ(made, 2);
}

TEST(KeptAnswers, AFirstMakingThatFailsIsTheAskersAndTheNextTriesAgain) {
    KeptAnswers kept(1h, [](const std::string&) {});
    EXPECT_THROW(kept.Get("json", []() -> std::string { throw std::runtime_error("away"); }),
                 std::runtime_error);
    // With an age of an hour, getting an answer now shows that the failure was not kept in its
    // place.
    EXPECT_EQ(*kept.Get("json", [] { return std::string("ranking"); }), "ranking");
}

}  // namespace
}  // namespace server
