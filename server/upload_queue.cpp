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

void UploadQueue::Store(record::ExportedResult result, Done done) {
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back({std::move(result), std::move(done)});
    }
    queued_.notify_one();
}

void UploadQueue::Write() {
    for (;;) {
        std::vector<Pending> batch;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                return;  // stopping, and nothing is left
            }
            while (!queue_.empty() && batch.size() < LargestBatch) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        WriteTogether(std::move(batch));
    }
}

void UploadQueue::WriteTogether(std::vector<Pending> batch) {
    std::vector<record::ExportedResult> results;
    for (const Pending& pending : batch) {
        results.push_back(pending.result);
    }
    store::ImportOutcome outcome;
    try {
        outcome = store_->Import(results);
    } catch (const std::exception& error) {
        if (batch.size() > 1) {
            return WriteOneByOne(std::move(batch));
        }
        return batch.front().done(std::string(error.what()));
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        batch[i].done(Stored{outcome.ids[i], outcome.added[i]});
    }
}

void UploadQueue::WriteOneByOne(std::vector<Pending> batch) {
    for (Pending& pending : batch) {
        std::vector<Pending> alone;
        alone.push_back(std::move(pending));
        WriteTogether(std::move(alone));
    }
}

}  // namespace server
