// Threads whose stack is as large as their work needs, whatever the stack
// limit (ulimit -s) gives threads by default: a series keeps its matrix of
// 720,000 bytes on the stack of the thread that runs it.
#pragma once

#include <cstddef>
#include <functional>

namespace sys {

class Thread {
public:
    // Starts `work` on a new thread with a stack of `stackBytes`; throws
    // std::system_error when the system cannot start one.
    Thread(std::size_t stackBytes, std::function<void()> work);
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&&) = delete;
    // Waits for the thread to end.
    ~Thread();

private:
    struct Running;
    Running* running_;
};

// The bytes of stack that the calling thread has left below this call.
std::size_t CallingThreadStackLeft();

// Runs `work` on the calling thread when its stack has `bytes` left, else on
// a thread of its own with a stack of that size, waiting for it to end; an
// exception that `work` throws comes back to the caller either way.
void WithStackOf(std::size_t bytes, const std::function<void()>& work);

}  // namespace sys
