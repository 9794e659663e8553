// Puts the program at the highest scheduling priority that the system
// grants it, so that other processes disturb a measurement as little as
// possible.
#pragma once

namespace sys {

// The process first: the lowest nice value it is allowed. Then the calling
// thread: SCHED_FIFO at the policy's maximum priority. A refusal of either
// is ignored and the program carries on at whatever priority it has.
void RaisePriority();

// Whether the calling thread actually runs under a real-time policy, as the
// system reports it back: a request alone proves nothing.
bool CallingThreadRunsRealtime();

}  // namespace sys
