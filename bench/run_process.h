// Runs a whole program as a build system runs it, for the benchmarks that time processes:
// started with posix_spawn (no shell in between), its standard output thrown away, waited for
// to its end. What one run took: the wall clock from the start to the end, the processor time
// (user and system) and the peak resident memory, as the kernel counts them for that process
// and the children it waited for.
#pragma once

#include <string>
#include <vector>

struct TProcessRun {
    bool Succeeded = false; // started, and ended by exit status 0
    double Seconds = 0;     // wall clock
    double CpuSeconds = 0;  // user + system
    double PeakMiB = 0;     // largest resident set of the process or of a child it waited for
};

// Runs args[0] (a path, or a name looked up in PATH) with args[1..]. The standard error
// goes where the benchmark's goes unless quiet.
TProcessRun RunProcess(const std::vector<std::string>& args, bool quiet = false);

// Whether a program of that name is in PATH.
bool ProgramInPath(const std::string& name);

// The median of a list of values (the upper middle one for an even count); 0 when empty.
double Median(std::vector<double> values);
