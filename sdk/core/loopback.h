// The loopback test's output stream.
#pragma once

#include <cstdint>
#include <cstdio>

namespace mk {

// Where the loopback lines go (standard output when null): tests, fuzz targets and
// benchmarks point it elsewhere.
void loopback_set_output(FILE *stream);
// The clock the run's start and end second come from (get_time_sec when null).
void loopback_set_clock(uint32_t (*now_sec)());

} // namespace mk
