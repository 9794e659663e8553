-- Uploads a different result on every request: the template's measured_at
-- and machine id are made unique per thread and request, so that each is
-- stored (201) rather than found again (200).
--   wrk -s server_upload.lua URL/api/v1/results -- TEMPLATE.json
local template
local counter = 0
thread_number = 0  -- set for each thread by setup
local threads = 0

function setup(thread)
    threads = threads + 1
    thread:set("thread_number", threads)
end

function init(args)
    local file = assert(io.open(args[1], "rb"))
    template = file:read("*a")
    file:close()
end

function request()
    counter = counter + 1
    local seconds = 1700000000 + thread_number * 10000000 + counter
    local body = template:gsub("__MEASURED_AT__", os.date("!%Y-%m-%dT%H:%M:%SZ", seconds))
        :gsub("__MACHINE__", string.format("%08x%056x", thread_number, counter % 100000))
    return wrk.format("POST", nil, {["Content-Type"] = "application/json"}, body)
end

done = function(summary, latency, requests)
    io.write(string.format("non-2xx/3xx: %d\n", summary.errors.status))
end
