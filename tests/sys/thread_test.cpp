// Threads with the stack their work needs, whatever the stack limit gives.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "sys/thread.h"

namespace {

constexpr std::size_t Megabyte = 0x100000;

// Touches a matrix-sized array on the stack, as a series does.
std::size_t UseALargeStack() {
    std::array<unsigned char, 720'000> matrix;
    // Written through a pointer the compiler cannot see through, so that the
    // array is really laid out on the stack, both ends touched.
    unsigned char* volatile bytes = matrix.data();
    bytes[0] = 1;
    bytes[matrix.size() - 1] = 1;
    return matrix.size();
}

TEST(WithStackOf, RunsOnAThreadOfItsOwnWhereTheStackIsTooSmall) {
    std::thread::id caller, worker;
    std::size_t used = 0;
    {
        // A thread with the stack that `ulimit -s 256` would give.
        const sys::Thread small(256 * 1024, [&] {
            caller = std::this_thread::get_id();
            sys::WithStackOf(Megabyte, [&] {
                worker = std::this_thread::get_id();
                used = UseALargeStack();
            });
        });
    }
    EXPECT_EQ(used, 720'000u);
    EXPECT_NE(worker, caller);
}

TEST(WithStackOf, RunsInPlaceWhereTheStackSuffices) {
    std::thread::id caller, worker;
    {
        const sys::Thread roomy(4 * Megabyte, [&] {
            caller = std::this_thread::get_id();
            sys::WithStackOf(Megabyte, [&] { worker = std::this_thread::get_id(); });
        });
    }
    EXPECT_EQ(worker, caller);
}

TEST(WithStackOf, BringsAnExceptionBackToTheCaller) {
    std::string caught;
    {
        const sys::Thread small(256 * 1024, [&] {
            try {
                sys::WithStackOf(Megabyte, [] { throw std::runtime_error("refused"); });
            } catch (const std::runtime_error& error) {
                caught = error.what();
            }
        });
    }
    EXPECT_EQ(caught, "refused");
}

TEST(CallingThreadStackLeft, IsLessThanTheThreadsStack) {
    std::size_t left = 0;
    {
        const sys::Thread thread(Megabyte, [&] { left = sys::CallingThreadStackLeft(); });
    }
    EXPECT_GT(left, Megabyte / 2);
    EXPECT_LE(left, Megabyte);
}

}  // namespace
