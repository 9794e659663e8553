-- Uploads a different result on every request: the template's measured_at
-- and machine id are made unique per thread and request, so that each is
-- stored (201) rather than found again (200). PAUSE_MS, where given, is each
-- connection's pause before each request, so that the connections together
-- offer a set rate rather than as many as the server takes. ROUND numbers a
-- run, so that no two runs on one database send the same result.
--   wrk -s server_upload.lua URL/api/v1/results -- TEMPLATE.json PAUSE_MS ROUND
local template
local counter = 0
thread_number = 0  -- set for each thread by setup
local threads = 0
local pause_ms = 0
local round = 0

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
end

function delay()
    return pause_ms
end

function request()
    counter = counter + 1
    local seconds = 1700000000 + round * 100000000 + thread_number * 10000000 + counter
    local body = template:gsub("__MEASURED_AT__", os.date("!%Y-%m-%dT%H:%M:%SZ", seconds))
        :gsub("__MACHINE__", string.format("%08x%056x", thread_number, counter % 100000))
    return wrk.format("POST", nil, {["Content-Type"] = "application/json"}, body)
end

done = function(summary, latency, requests)
    io.write(string.format("non-2xx/3xx: %d\n", summary.errors.status))
end
