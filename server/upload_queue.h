// Uploads that arrive together are stored together: one transaction, and so
// one wait for the disk, for every upload in flight, where a transaction
// each would have them queue for the database's write lock one by one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "record/export_line.h"
#include "store/result_store.h"

namespace server {

class UploadQueue {
public:
    struct Stored {
        std::int64_t id = 0;
        bool added = false;  // false: the same content was stored before
    };

    explicit UploadQueue(std::unique_ptr<store::ResultStore> store);
    // Stores what is queued, then ends.
    ~UploadQueue();
    UploadQueue(const UploadQueue&) = delete;
    UploadQueue& operator=(const UploadQueue&) = delete;

    // Waits until the result is stored; throws StoreError.
    Stored Store(record::ExportedResult result);

private:
    struct Pending {
        record::ExportedResult result;
        std::promise<Stored> stored;
    };

    void Write();
    void WriteTogether(const std::vector<Pending*>& batch);
    // One that cannot be stored fails the batch's transaction, not the others.
    void WriteOneByOne(const std::vector<Pending*>& batch);

    std::unique_ptr<store::ResultStore> store_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Pending*> queue_;
    bool stopping_ = false;
    std::thread writer_;  // last: starts once the rest is made
};

}  // namespace server
