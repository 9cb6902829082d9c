#pragma once

namespace doridoraz {

// The process's CPU use in percent of one CPU, summed over its threads (so above 100 on several busy CPUs), over
// the time since the previous call (since the process started, for the first call). Answers false, leaving out
// untouched, when the figures cannot be read. Any thread.
bool GetCpuUsage(float& out);
// The process's resident memory in megabytes (bytes / 1024 / 1024, fractional). Answers false, leaving out
// untouched, when it cannot be read. Any thread.
bool GetCurrentTaskUsedMemory(float& out);

}  // namespace doridoraz
