/*
 * Pins how clients are told apart and how often each may ask. ClientKeyOf turns an address into a
 * key, and RateLimit's Take answers with nothing when a request may go on, else with the seconds
 * to wait. The tests pass the time in, so none of them has to sleep.
 */
#include "server/limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace server {
namespace {

using namespace std::chrono_literals;

TEST(ClientKeys, AreAnIpv4AddressAloneAndAnIpv6OneByItsSlash64) {
    // An IPv4 address in IPv6 form keeps its whole text: cut to a /64, all such addresses would
    // share one key.
    const std::pair<std::string, std::string> cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::ffff", "2001:db8:1:2::/64"},
        {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
        {"unknown", "unknown"},
    };
    for (const auto& [address, key] : cases) {
        EXPECT_EQ(ClientKeyOf(address), key) << address;
    }
}

TEST(RateLimits, HoldAnAddressBackUntilItsBucketRefills) {
    RateLimit limit(2);
    const auto start = RateLimit::Clock::now();
    EXPECT_EQ(limit.Take("10.0.0.1", start), std::nullopt);
    EXPECT_EQ(limit.Take("10.0.0.1", start), std::nullopt);
    // A limit of 2 refills one request in 30 seconds, so the emptied bucket has room again at 31.
    EXPECT_EQ(limit.Take("10.0.0.1", start), 30);
    EXPECT_EQ(limit.Take("10.0.0.2", start), std::nullopt);
    EXPECT_EQ(limit.Take("10.0.0.1", start + 31s), std::nullopt);
}

TEST(RateLimits, CountEveryAddressOfAnIpv6Slash64AsOne) {
    RateLimit limit(1);
    const auto now = RateLimit::Clock::now();
    EXPECT_EQ(limit.Take("2001:db8::1", now), std::nullopt);
    EXPECT_NE(limit.Take("2001:db8::2", now), std::nullopt);
    EXPECT_EQ(limit.Take("2001:db8:0:1::1", now), std::nullopt);
}

// A flood of addresses once cleared every bucket, the limited ones too.
TEST(RateLimits, KeepAnAddressHeldBackThroughAFloodOfAHundredThousandOthers) {
    RateLimit limit(1);
    const auto now = RateLimit::Clock::now();
    limit.Take("192.0.2.1", now);
    ASSERT_NE(limit.Take("192.0.2.1", now), std::nullopt);
    for (int i = 0; i < 100'000; ++i) {
        // Spreads i over three bytes so that no address repeats: 99,999 gives 10, 1, 134 and 159.
        limit.Take("10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
                       std::to_string(i & 255),
                   now);
    }
    EXPECT_NE(limit.Take("192.0.2.1", now), std::nullopt);
}

TEST(RateLimits, ForgetTheLeastRecentlySeenBeyondWhatTheyRemember) {
    RateLimit limit(1, 3);
    const auto now = RateLimit::Clock::now();
    // The second "a" is refused, yet it counts as seen, which leaves "b" the oldest of the three
    // remembered.
    for (const char* address : {"a", "b", "c", "a"}) {
        limit.Take(address, now);
    }
    limit.Take("d", now);  // "b" is the least recently seen
    EXPECT_NE(limit.Take("a", now), std::nullopt);
    EXPECT_EQ(limit.Take("b", now), std::nullopt);
}

}  // namespace
}  // namespace server
