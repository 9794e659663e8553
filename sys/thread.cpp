/*
 * Starts a pthread with a chosen stack size and joins it when its Thread is destroyed. The work
 * and the pthread handle live in a heap block, which the new thread reaches through a pointer and
 * the Thread frees only after the join. WithStackOf first measures the stack the caller has left
 * and starts such a thread only where that falls short.
 */
#include "sys/thread.h"

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <system_error>
#include <utility>

#include "sys/translation.h"

namespace sys {

struct Thread::Running {
    std::function<void()> work;
    pthread_t handle{};
};

namespace {

extern "C" void* RunThread(void* argument) {
    (*static_cast<std::function<void()>*>(argument))();
    return nullptr;
}

class Attributes {
public:
    explicit Attributes(std::size_t stackBytes) {
        pthread_attr_init(&attributes_);
        // Scheduling is inherited from the starting thread, as by default.
        pthread_attr_setstacksize(&attributes_, stackBytes);
    }
    ~Attributes() { pthread_attr_destroy(&attributes_); }
    const pthread_attr_t* get() const { return &attributes_; }

private:
    pthread_attr_t attributes_{};
};

}  // namespace

Thread::Thread(std::size_t stackBytes, std::function<void()> work)
    : running_(new Running{std::move(work)}) {
    const Attributes attributes(stackBytes);
    if (const int error =
            pthread_create(&running_->handle, attributes.get(), RunThread, &running_->work);
        error != 0) {
        // The destructor does not run when the constructor throws, so the block is freed here.
        delete running_;
        throw std::system_error(error, std::generic_category(), _("cannot start a thread"));
    }
}

// Only the pointer moves, so the address of the work that the new thread was given stays valid.
Thread::Thread(Thread&& other) noexcept : running_(std::exchange(other.running_, nullptr)) {}

Thread::~Thread() {
    if (running_ != nullptr) {
        pthread_join(running_->handle, nullptr);
        delete running_;
    }
}

std::size_t CallingThreadStackLeft() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
        // With 0 for an unknown stack, WithStackOf starts a thread for any nonzero request.
        return 0;
    }
    void* lowest = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attributes, &lowest, &size);
    pthread_attr_destroy(&attributes);
    // The stack grows downward, so the room left is the distance from this frame to the lowest
    // address.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const auto bottom = reinterpret_cast<std::uintptr_t>(lowest);
    return here > bottom ? here - bottom : 0;
}

void WithStackOf(std::size_t bytes, const std::function<void()>& work) {
    if (CallingThreadStackLeft() >= bytes) {
        work();
        return;
    }
    std::exception_ptr thrown;
    {
        const Thread thread(bytes, [&] {
            try {
                work();
            } catch (...) {
                // An exception leaving the thread's function would end the process; it is kept
                // here and read only after the block's end has joined the thread.
                thrown = std::current_exception();
            }
        });
    }
    if (thrown) {
        std::rethrow_exception(thrown);
    }
}

}  // namespace sys
