/*
 * Hands results from many calling threads to one writer thread, which alone uses the store. Store
 * queues a pointer to its own Pending and blocks on its future; Write takes up to 256 of them in
 * order of arrival, and WriteTogether imports them and fulfils their promises. mutex_ guards
 * queue_ and stopping_, and is not held during an import, so uploads can queue meanwhile.
 */
#include "server/upload_queue.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace server {
namespace {

// A transaction of a few hundred results still commits in milliseconds.
constexpr std::size_t LargestBatch = 256;

}  // namespace

UploadQueue::UploadQueue(std::unique_ptr<store::ResultStore> store)
    : store_(std::move(store)), writer_([this] { Write(); }) {}

UploadQueue::~UploadQueue() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_one();
    writer_.join();
}

UploadQueue::Stored UploadQueue::Store(record::ExportedResult result) {
    Pending pending{.result = std::move(result)};
    auto stored = pending.stored.get_future();
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(&pending);
    }
    queued_.notify_one();
    // `pending` lives in this frame and the queue holds its address, so this must not return
    // before the writer has set the promise.
    return stored.get();
}

void UploadQueue::Write() {
    for (;;) {
        std::vector<Pending*> batch;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                return;  // stopping, and nothing is left
            }
            const std::size_t taken = std::min(queue_.size(), LargestBatch);
            batch.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(taken));
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(taken));
        }
        WriteTogether(batch);
    }
}

void UploadQueue::WriteTogether(const std::vector<Pending*>& batch) {
    std::vector<record::ExportedResult> results;
    for (const Pending* pending : batch) {
        // Copied, not moved: if the import fails, WriteOneByOne needs the results again.
        results.push_back(pending->result);
    }
    store::ImportOutcome outcome;
    try {
        outcome = store_->Import(results);
    } catch (...) {
        // A batch of one passes its error to its caller, which also ends the recursion through
        // WriteOneByOne.
        return batch.size() == 1 ? batch.front()->stored.set_exception(std::current_exception())
                                 : WriteOneByOne(batch);
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        batch[i]->stored.set_value({outcome.ids[i], outcome.added[i]});
    }
}

void UploadQueue::WriteOneByOne(const std::vector<Pending*>& batch) {
    for (Pending* pending : batch) {
        WriteTogether({pending});
    }
}

}  // namespace server
