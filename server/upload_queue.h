// Uploads that arrive together are stored together: one transaction, and so
// one wait for the disk, for every upload in flight, where a transaction
// each would have them queue for the database's write lock one by one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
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

    // Where it was stored, or why it could not be.
    using Outcome = std::variant<Stored, std::string>;
    using Done = std::function<void(Outcome)>;

    // Queues the result; `done` is called from the queue's own thread once
    // it is stored.
    void Store(record::ExportedResult result, Done done);

private:
    struct Pending {
        record::ExportedResult result;
        Done done;
    };

    void Write();
    void WriteTogether(std::vector<Pending> batch);
    // One that cannot be stored fails the batch's transaction, not the others.
    void WriteOneByOne(std::vector<Pending> batch);

    std::unique_ptr<store::ResultStore> store_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Pending> queue_;
    bool stopping_ = false;
    std::thread writer_;  // last: starts once the rest is made
};

}  // namespace server
