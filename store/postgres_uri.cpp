/*
 * Turns a PostgreSQL location into a list of settings with libpq's own parser, then writes that
 * list out twice: as a URI for people and as quoted pairs for connecting. ReadPostgresUri runs the
 * whole path: it looks for a misplaced '@' in the raw text, parses, writes the URI to show, fills
 * in the timeout and only then writes the pairs. The two yes-or-no questions rest on the same
 * parse.
 */
#include "store/postgres_uri.h"

#include <fmt/format.h>
#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "store/result_store.h"
#include "sys/translation.h"

namespace store {
namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

constexpr const char* DefaultConnectTimeout = "10";

// What a URI writes before its query; the rest it shows as query parameters.
constexpr std::array<std::string_view, 5> WrittenBeforeTheQuery{"user", "password", "host", "port",
                                                                "dbname"};

bool IsUri(std::string_view text) {
    return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

// The settings libpq reads from `text`, in libpq's order, or why it reads none.
std::variant<Settings, std::string> Parsed(const std::string& text) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
    if (options == nullptr) {
        // The error stays null when memory ran out. Its text is copied before it is freed, and
        // freeing null does nothing.
        std::string why = error != nullptr ? error : _("out of memory");
        PQfreemem(error);
        return why;
    }
    Settings settings;
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        // libpq lists every keyword it knows; a null value marks one that the text did not give.
        if (option->val != nullptr) {
            settings.emplace_back(option->keyword, option->val);
        }
    }
    PQconninfoFree(options);
    return settings;
}

std::optional<std::string> Setting(const Settings& settings, std::string_view key) {
    const auto found =
        std::ranges::find_if(settings, [key](const auto& setting) { return setting.first == key; });
    return found != settings.end() ? std::optional<std::string>(found->second) : std::nullopt;
}

// libpq ends a URI's user information at its first '@' or '/'. An '@'
// after that, before the query, is most likely the rest of a password
// with an '@' or '/' that was not percent-encoded, which libpq would take
// for a host or database name and which would then be shown.
bool HasAStrayAtSign(std::string_view uri) {
    uri.remove_prefix(uri.find("://") + 3);
    if (const auto userEnd = uri.find_first_of("@/");
        userEnd != std::string_view::npos && uri[userEnd] == '@') {
        uri.remove_prefix(userEnd + 1);
    }
    return uri.substr(0, uri.find('?')).find('@') != std::string_view::npos;
}

// libpq's reason, first line, without the parts of the text that it quotes:
// they may be a password. A quoted single character is a separator it names.
std::string Unquoted(const std::string& reason) {
    const std::string line = reason.substr(0, reason.find('\n'));
    std::string kept;
    for (std::size_t at = 0; at < line.size();) {
        const auto open = line.find('"', at);
        const auto close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close == std::string::npos) {
            kept += line.substr(at);
            break;
        }
        kept += line.substr(at, open - at);
        // A distance of 2 means one character between the quotes: 'missing "=" after "secret"'
        // becomes 'missing "=" after "..."'.
        kept += close - open == 2 ? line.substr(open, 3) : "\"...\"";
        at = close + 1;
    }
    return kept;
}

StoreError Unreadable(const std::string& why) {
    return StoreError(
        fmt::format(fmt::runtime(_("cannot read the PostgreSQL URI ({}); in a password, write '/' "
                                   "as %2F, '@' as %40 and '?' as %3F")),
                    why));
}

std::string PercentEncoded(std::string_view text) {
    std::string encoded;
    for (const char c : text) {
        // Where char is signed, bytes above 127 are negative, which isalnum does not accept; the
        // cast also keeps the code at two hex digits, as in %C3%A9 for é.
        if (std::isalnum(static_cast<unsigned char>(c)) != 0 ||
            std::string_view("-._~").find(c) != std::string_view::npos) {
            encoded += c;
        } else {
            encoded += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return encoded;
}

std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> items;
    // The <= lets a final empty item through: "a," gives "a" and "", and an empty list gives one
    // empty item, never none.
    for (std::size_t start = 0; start <= list.size();) {
        const auto comma = std::min(list.find(',', start), list.size());
        items.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

// "db1:5432,[::1]:5433": a single port serves every host, as in libpq.
std::string HostsAndPorts(const std::string& hostList, const std::string& portList) {
    const auto hosts = Split(hostList);
    const auto ports = Split(portList);
    std::string written;
    // The longer list sets the count, and what the shorter one lacks is left blank. Hosts "a,b"
    // with port "5432" give "a:5432,b:5432".
    for (std::size_t i = 0; i < std::max(hosts.size(), ports.size()); ++i) {
        const std::string host = i < hosts.size() ? hosts[i] : "";
        const std::string port = ports.size() == 1 ? ports[0] : i < ports.size() ? ports[i] : "";
        written += i == 0 ? "" : ",";
        // A colon marks an IPv6 address, whose brackets keep its colons apart from the port's.
        // Other hosts are encoded: the socket folder /tmp becomes %2Ftmp, so its slash does not
        // start the database name.
        written += host.find(':') != std::string::npos ? "[" + host + "]" : PercentEncoded(host);
        written += port.empty() ? "" : ":" + PercentEncoded(port);
    }
    return written;
}

std::string Shown(const Settings& settings) {
    std::string shown = "postgresql://";
    if (const auto user = Setting(settings, "user")) {
        shown += PercentEncoded(*user) + "@";
    }
    shown += HostsAndPorts(Setting(settings, "host").value_or(""),
                           Setting(settings, "port").value_or(""));
    if (const auto database = Setting(settings, "dbname")) {
        shown += "/" + PercentEncoded(*database);
    }
    char separator = '?';
    for (const auto& [key, value] : settings) {
        // The password is among the skipped keys though nothing above writes it; taken off that
        // list, it would appear in the query.
        if (std::ranges::find(WrittenBeforeTheQuery, key) == WrittenBeforeTheQuery.end()) {
            shown += fmt::format("{}{}={}", separator, key, PercentEncoded(value));
            separator = '&';
        }
    }
    return shown;
}

// libpq reads each quoted value back exactly: no '/', '@', '?' or space in
// a password can move it into another setting.
std::string Conninfo(const Settings& settings) {
    std::string conninfo;
    for (const auto& [key, value] : settings) {
        std::string quoted;
        for (const char c : value) {
            // Within the quotes libpq reads a backslash as an escape, so a'b\c is written
            // 'a\'b\\c'.
            if (c == '\'' || c == '\\') {
                quoted += '\\';
            }
            quoted += c;
        }
        conninfo += fmt::format("{}{}='{}'", conninfo.empty() ? "" : " ", key, quoted);
    }
    return conninfo;
}

}  // namespace

// A URI counts by its prefix alone, so a malformed one is reported by ReadPostgresUri rather than
// taken for a file name. Other text must yield a setting: results.db has no '=' and fails to
// parse, and empty text parses to nothing.
bool NamesPostgres(const std::string& location) {
    if (IsUri(location)) {
        return true;
    }
    const auto parsed = Parsed(location);
    const auto* settings = std::get_if<Settings>(&parsed);
    return settings != nullptr && !settings->empty();
}

PostgresUri ReadPostgresUri(const std::string& location) {
    // This has to come before the parse, which may well succeed on such a URI.
    if (IsUri(location) && HasAStrayAtSign(location)) {
        throw Unreadable(_("an '@' stands after its user name and password"));
    }
    auto parsed = Parsed(location);
    if (const auto* why = std::get_if<std::string>(&parsed)) {
        throw Unreadable(Unquoted(*why));
    }
    auto& settings = std::get<Settings>(parsed);
    PostgresUri uri{.shown = Shown(settings),
                    .user = Setting(settings, "user"),
                    .password = Setting(settings, "password"),
                    .connectTimeout = Setting(settings, "connect_timeout").value_or("")};
    // The URI to show is already written, so it leaves out this default; conninfo must come after,
    // to carry it. An empty connect_timeout counts as not given: the list then holds the key
    // twice, and libpq goes by the later value.
    if (uri.connectTimeout.empty()) {
        uri.connectTimeout = DefaultConnectTimeout;
        settings.emplace_back("connect_timeout", DefaultConnectTimeout);
    }
    uri.conninfo = Conninfo(settings);
    return uri;
}

bool HoldsPostgresPassword(const std::string& location) {
    if (!NamesPostgres(location)) {
        return false;
    }
    if (IsUri(location) && HasAStrayAtSign(location)) {
        return true;
    }
    // libpq files the password under one key whether it stood in the user part, the query or a
    // pair. An empty one counts as none.
    const auto parsed = Parsed(location);
    const auto* settings = std::get_if<Settings>(&parsed);
    return settings != nullptr && !Setting(*settings, "password").value_or("").empty();
}

}  // namespace store
