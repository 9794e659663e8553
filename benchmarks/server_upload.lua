-- Uploads a different result on every request: the template's measured_at
-- and machine id are made unique per thread and request, so that each is
-- stored (201) rather than found again (200). PAUSE_MS, where given, is each
-- connection's pause before each request, so that the connections together
-- offer a set rate rather than as many as the server takes. ROUND numbers a
-- run, so that no two runs on one database send the same result.
-- CONNECTIONS, where given, is each thread's share of wrk's connections:
-- their first requests are then spread over one pause (see delay below).
--   wrk -s server_upload.lua URL/api/v1/results -- TEMPLATE.json PAUSE_MS ROUND CONNECTIONS
local template
local counter = 0
thread_number = 0  -- set for each thread by setup
local threads = 0
local pause_ms = 0
local round = 0
local connections = 0

function setup(thread)
    threads = threads + 1
    thread:set("thread_number", threads)
end

function init(args)
    local file = assert(io.open(args[1], "rb"))
    template = file:read("*a")
    file:close()
    pause_ms = tonumber(args[2] or "0")
    round = tonumber(args[3] or "0")
    connections = tonumber(args[4] or "0")
end

-- wrk asks for a delay before each connection's first request too, all at
-- once as the connections open, so that without CONNECTIONS every
-- connection sends its first request in the same millisecond. With it,
-- those first delays are spread over one pause, so that the connections
-- send at independent moments as separate clients would.
local delays = 0

function delay()
    delays = delays + 1
    if pause_ms > 0 and delays <= connections then
        return math.floor(pause_ms * delays / connections)
    end
    return pause_ms
end

function request()
    counter = counter + 1
    -- From 2001 on, rounds about three years apart: a result dated more
    -- than a day ahead is refused.
    local seconds = 1000000000 + round * 100000000 + thread_number * 10000000 + counter
    local body = template:gsub("__MEASURED_AT__", os.date("!%Y-%m-%dT%H:%M:%SZ", seconds))
        :gsub("__MACHINE__", string.format("%08x%056x", thread_number, counter % 100000))
    return wrk.format("POST", nil, {["Content-Type"] = "application/json"}, body)
end

done = function(summary, latency, requests)
    io.write(string.format("non-2xx/3xx: %d\n", summary.errors.status))
end
