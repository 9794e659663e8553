// The results service: a remote store of results from many machines, over
// HTTP or HTTPS. It takes results and ranks processor models; it never
// changes or deletes one, so that a token lets a machine add results and
// nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/standing.h"
#include "store/result_store.h"

namespace store {

// Why the service was not asked, or what it answered instead, as one line
// for a person. The server's own words in it are as it sent them: whoever
// prints the line makes it printable.
class ServiceError : public std::runtime_error {
public:
    enum class Kind {
        Unreachable,    // down, refusing connections, too slow, failing or busy: later may do
        Refused,        // it will not take this client's requests as they are (a token, an address)
        ResultRefused,  // it will not take this one result; others may pass
    };

    ServiceError(Kind kind, const std::string& why) : std::runtime_error(why), kind_(kind) {}

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// A result the service keeps.
struct Uploaded {
    std::int64_t id = 0;
    std::string url;            // where the service shows it
    bool alreadyThere = false;  // the same content was sent before
};

// An answer longer than this is not read to its end.
inline constexpr std::size_t LongestAnswer = 8 << 20;

class ResultsService {
public:
    // `url` is the service's http:// or https:// address; `token`, where
    // there is one, goes with every request and nowhere else. Throws
    // ServiceError (Refused) for an address or a token that cannot be used.
    ResultsService(const std::string& url, std::optional<std::string> token);

    // `resultJson` as pellucor-cli --json prints a result. Throws ServiceError.
    Uploaded Upload(const std::string& resultJson) const;
    // Every processor model's scores in `mode`, fastest first. Throws ServiceError.
    std::vector<analysis::ModelScores> Processors(const std::string& mode) const;
    // The machines of `model` in `mode`, fastest first; none where the
    // service knows no result of it. Throws ServiceError.
    std::vector<analysis::MachineScore> MachinesOf(const std::string& model,
                                                   const std::string& mode) const;

    // The address as a person may see it: without a user's password.
    const std::string& ShownUrl() const { return shown_; }

private:
    std::string url_;    // without the final "/"
    std::string shown_;  // url_ without "user:password@"
    std::optional<std::string> token_;
};

// The service's address chosen, else $PELLUCOR_SERVER; nothing where
// neither names one.
std::optional<std::string> ServerLocation(const std::optional<std::string>& chosen,
                                          const VariableReader& variable);

// The token that $PELLUCOR_TOKEN holds, where it holds one.
std::optional<std::string> ServiceToken(const VariableReader& variable);

}  // namespace store
