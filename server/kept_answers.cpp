/*
 * Keeps one string per key behind a single mutex and runs the makers with that mutex released. A
 * caller that finds no usable string makes it itself, while a background thread renews those asked
 * for since they were last made. Both claim an entry by setting `making` under the lock, so no key
 * is made twice at once.
 */
#include "server/kept_answers.h"

#include <exception>
#include <utility>

namespace server {

KeptAnswers::KeptAnswers(std::chrono::milliseconds fresh, Failed failed)
    : fresh_(fresh), failed_(std::move(failed)), refresher_([this] { Refresh(); }) {}

KeptAnswers::~KeptAnswers() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex, so the refresher cannot miss it between its check and its wait.
        stopping_ = true;
    }
    changed_.notify_all();
    refresher_.join();
}

std::shared_ptr<const std::string> KeptAnswers::Get(const std::string& key, Make make) {
    std::unique_lock lock(mutex_);
    // Stays valid while the lock is dropped below: map entries do not move, and none is erased.
    Kept& kept = kept_[key];
    if (!kept.asked) {
        kept.asked = true;
        changed_.notify_all();
    }
    // If the maker throws, a waiter wakes with no body and goes on to make it with its own `make`.
    made_.wait(lock, [&] { return kept.body || !kept.making; });
    // Twice `fresh`: the refresher had its chance and was not asked.
    const bool current = kept.body && Clock::now() - kept.made < 2 * fresh_;
    // With `fresh` at 10 s, an answer 19 s old is returned and one 20 s old is made again, unless
    // another thread is already making it: then the old one serves.
    if (current || kept.making) {
        return kept.body;
    }
    kept.make = std::move(make);
    kept.making = true;
    lock.unlock();
    std::shared_ptr<const std::string> body;
    try {
        body = std::make_shared<const std::string>(kept.make());
    } catch (...) {
        lock.lock();
        kept.making = false;
        made_.notify_all();
        throw;
    }
    lock.lock();
    kept.body = std::move(body);
    kept.made = Clock::now();
    kept.making = false;
    kept.asked = false;
    made_.notify_all();
    changed_.notify_all();
    return kept.body;
}

std::optional<KeptAnswers::Clock::time_point> KeptAnswers::NextDue() const {
    std::optional<Clock::time_point> due;
    for (const auto& [key, kept] : kept_) {
        if (kept.body && kept.asked && !kept.making && (!due || kept.made + fresh_ < *due)) {
            due = kept.made + fresh_;
        }
    }
    return due;
}

void KeptAnswers::Refresh() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto due = NextDue();
        if (!due) {
            changed_.wait(lock);
            continue;
        }
        if (changed_.wait_until(lock, *due, [this] { return stopping_; })) {
            return;
        }
        for (auto& [key, kept] : kept_) {
            if (kept.body && kept.asked && !kept.making && Clock::now() - kept.made >= fresh_) {
                MakeAgain(kept, lock);
            }
        }
    }
}

// An answer that cannot be made now (the database is away) stays as it was
// and is tried again a `fresh` later; askers still have the one before.
void KeptAnswers::MakeAgain(Kept& kept, std::unique_lock<std::mutex>& lock) {
    kept.making = true;
    // Cleared before making, so a Get that comes meanwhile counts towards the next renewal.
    kept.asked = false;
    lock.unlock();
    std::shared_ptr<const std::string> body;
    try {
        body = std::make_shared<const std::string>(kept.make());
    } catch (const std::exception& error) {
        failed_(error.what());
    }
    lock.lock();
    if (body) {
        kept.body = std::move(body);
    }
    kept.made = Clock::now();
    kept.making = false;
    made_.notify_all();
}

}  // namespace server
