// qvbench: each plug-in, loaded as the host loads it, against the shortest
// direct use of its codec library that gives the same pixels or samples.
// Each plug-in's file registers its pairs; the program ends with a table of
// the ratios plug-in / direct.
#ifndef QV_QVBENCH_H
#define QV_QVBENCH_H

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <functional>
#include <string>
#include <vector>

#include "host_support.h"

namespace qvbench {

// One pass of a path over its input; false when it failed.
typedef std::function<bool()> Path;

// Runs the plug-in path and the direct path alternately, each iteration
// both of them in turn (the order swapped every time), each timed on its
// own. Reports their mean wall-clock times and two medians over the
// iterations: `ratio`, plug-in / direct by the processor time of the whole
// process, and `ratio_wall`, by wall-clock time. Load from other programs on
// a shared machine slows both halves of an iteration alike, so the ratios
// stay steadier than the times. A path that fails stops the benchmark with
// an error.
void RunPair(benchmark::State& state, const Path& plugin, const Path& direct);

// Registers a pair benchmark (manual time, in milliseconds) and its row of
// the ratio table.
benchmark::internal::Benchmark* AddPair(const std::string& name, const std::string& label,
                                        std::function<void(benchmark::State&)> run);

// An input file from the benchmark's input folder, read once and kept (any
// thread may ask).
const std::vector<uint8_t>& Input(const std::string& file);

// The path of an input file, for the plug-ins that open files themselves.
std::string InputPath(const std::string& file);

// The plug-in, loaded once beside the program and kept loaded.
qvhost::Plugin& LoadPlugin(const char* name);

// Registration from the plug-ins' files, run before the benchmarks start.
struct Registrar {
    explicit Registrar(void (*add)());
};

}  // namespace qvbench

#define QVBENCH_REGISTER(fn) static qvbench::Registrar qvbench_registrar_##fn(fn)

#endif
