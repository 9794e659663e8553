// Answers that cost a read of every machine's score (the rankings) are made
// once and then kept fresh by a thread of their own, so that no request
// waits for one to be made again; only the very first asker of each does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace server {

class KeptAnswers {
public:
    using Make = std::function<std::string()>;
    using Failed = std::function<void(const std::string& why)>;

    // An answer is made anew every `fresh` while it is asked for; where it
    // cannot be, `failed` is told why, and the one before is kept.
    KeptAnswers(std::chrono::milliseconds fresh, Failed failed);
    ~KeptAnswers();
    KeptAnswers(const KeptAnswers&) = delete;
    KeptAnswers& operator=(const KeptAnswers&) = delete;

    // The answer kept as `key`. The first asker makes it with `make`, and
    // those asking meanwhile wait for it; from then on it is made again in
    // the background. One not asked for a while is left to grow old, and
    // the next asker makes it as the first did. `make` outlives this call:
    // it holds nothing by reference that may go before this object.
    // Throws what `make` throws, where the asker makes it.
    std::shared_ptr<const std::string> Get(const std::string& key, Make make);

private:
    using Clock = std::chrono::steady_clock;
    struct Kept {
        Make make;
        Clock::time_point made;
        std::shared_ptr<const std::string> body;  // nothing until first made
        bool making = false;
        bool asked = false;  // since it was last made
    };

    void Refresh();
    // When the next answer asked for is due to be made again.
    std::optional<Clock::time_point> NextDue() const;
    void MakeAgain(Kept& kept, std::unique_lock<std::mutex>& lock);

    std::chrono::milliseconds fresh_;
    Failed failed_;
    std::mutex mutex_;
    std::condition_variable made_;      // askers wait for a first answer
    std::condition_variable changed_;   // the refresher waits for one due, or the end
    std::map<std::string, Kept> kept_;  // a fixed few: by mode, form and language
    bool stopping_ = false;
    std::thread refresher_;  // last: starts once the rest is made
};

}  // namespace server
