/*
 * Runs the benchmark pairs registered by the plug-ins' files and reports their ratios. Each file's
 * Registrar records its function during static initialisation; main runs them only after the
 * command line has set the input folder, and each AddPair both registers a benchmark and adds a
 * row to Rows. RunPair times both paths per iteration and leaves ratio counters on the run.
 * RatioReporter collects those counters run by run and prints one table row per registered pair
 * and thread count once all runs have ended.
 */
#include "qvbench.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>

namespace qvbench {
namespace {

struct Row {
    std::string name, label;
};

// Rows in registration order; Finalize prints the table in this order.
std::vector<Row>& Rows() {
    static std::vector<Row> rows;
    return rows;
}

// A function-local static, so it exists before any Registrar constructor in another file pushes to
// it, whatever the order of static initialisation.
std::vector<void (*)()>& Registrations() {
    static std::vector<void (*)()> list;
    return list;
}

std::string& InputDir() {
    // The default folder, replaced by --inputs= before any benchmark reads a file.
    static std::string dir = QV_BENCH_INPUTS;
    return dir;
}

// Processor time of the whole process, all threads together: on a shared,
// overloaded machine it leaves out the time spent waiting for a processor.
// Windows counts it in cycles, which serve as well for a ratio.
double ProcessCpu() {
#ifdef _WIN32
    ULONG64 cycles = 0;
    QueryProcessCycleTime(GetCurrentProcess(), &cycles);
    return (double)cycles;
#else
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + t.tv_nsec * 1e-9;
#endif
}

struct Timing {
    double wall, cpu;
};

Timing Measure(const Path& path, bool* ok) {
    const double cpu = ProcessCpu();
    const auto start = std::chrono::steady_clock::now();
    *ok = path() && *ok;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {wall, ProcessCpu() - cpu};
}

// The value below which a fraction q of the values lie (by linear
// interpolation): 0.5 gives the median.
double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // The vector is a copy, so sorting leaves the caller's order alone. For {1, 2, 3, 4} and q =
    // 0.25, at = 0.75 and i = 0, giving 1 + 1 × 0.75 = 1.75. A single value is returned as it is.
    const double at = q * (double)(v.size() - 1);
    const size_t i = (size_t)at;
    return i + 1 < v.size() ? v[i] + (v[i + 1] - v[i]) * (at - (double)i) : v[i];
}

// The console output as usual, then the table of the pairs' ratios: the
// median over the repetitions where there are several.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Only runs from RunPair carry "ratio"; other benchmarks and failed runs are left out
            // of the table.
            if (run.error_occurred || !run.counters.count("ratio")) continue;
            auto value = [&](const char* counter) { return run.counters.at(counter).value; };
            const std::string& threads = run.run_name.threads;
            const std::string key = run.run_name.function_name + (threads.empty() ? "" : "/" + threads);
            // Iterations add up over all repetitions of a pair.
            if (run.run_type == Run::RT_Iteration) iterations_[key] += run.iterations;
            // With repetitions, only the median aggregate is kept. Its q1 and q3 are then medians
            // of each repetition's quartiles.
            if ((run.run_type == Run::RT_Iteration && run.repetitions <= 1) ||
                (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median"))
                ratios_[key] = {value("ratio"), value("ratio_q1"), value("ratio_q3"), value("ratio_wall")};
        }
    }

    void Finalize() override {
        std::ostream& out = GetOutputStream();
        out << "\n| pair | plug-in / direct by processor time: median (quartiles) | by wall-clock time: median | "
               "iterations |\n|---|---|---|---|\n";
        for (const Row& row : Rows()) {
            for (const auto& r : ratios_) {
                // the pair itself, or one of its host thread counts
                std::string label = row.label;
                std::string threads = "1";
                // Keys from threaded runs look like the name plus "/threads:N". An exact match
                // counts as one thread.
                if (r.first != row.name) {
                    const std::string prefix = row.name + "/threads:";
                    if (r.first.compare(0, prefix.size(), prefix) != 0) continue;
                    threads = r.first.substr(prefix.size());
                    label += threads == "1" ? ", 1 host thread" : ", " + threads + " host threads at once";
                }
                const Ratios& v = r.second;
                char ratio[64];
                if (threads == "1")
                    snprintf(ratio, sizeof ratio, "%.3f (%.3f-%.3f) | %.3f", v.cpu, v.cpu_q1, v.cpu_q3, v.wall);
                else  // the process's processor time mixes the host threads' work
                    snprintf(ratio, sizeof ratio, "- | %.3f", v.wall);
                out << "| " << label << " | " << ratio << " | " << iterations_[r.first] << " |\n";
            }
        }
    }

private:
    struct Ratios {
        double cpu, cpu_q1, cpu_q3, wall;
    };
    std::map<std::string, Ratios> ratios_;
    std::map<std::string, int64_t> iterations_;
};

}  // namespace

void RunPair(benchmark::State& state, const Path& plugin, const Path& direct) {
    std::vector<double> cpu_ratios, wall_ratios;
    double plugin_wall = 0, direct_wall = 0;
    bool ok = true;
    bool plugin_first = true;
    // Swapping the order each iteration keeps either path from always running second, with the
    // caches the other left.
    for (auto _ : state) {
        Timing p, d;
        if (plugin_first) {
            p = Measure(plugin, &ok);
            d = Measure(direct, &ok);
        } else {
            d = Measure(direct, &ok);
            p = Measure(plugin, &ok);
        }
        // The counters below are never set for a failed pair, so the reporter skips it.
        if (!ok) return state.SkipWithError("a path failed");
        plugin_first = !plugin_first;
        // With manual time, the reported time per iteration is both paths together.
        state.SetIterationTime(p.wall + d.wall);
        plugin_wall += p.wall;
        direct_wall += d.wall;
        // A timer too coarse for a short path can read 0, and such iterations are left out rather
        // than divided by zero.
        if (d.cpu > 0) cpu_ratios.push_back(p.cpu / d.cpu);
        if (d.wall > 0) wall_ratios.push_back(p.wall / d.wall);
    }
    const double n = (double)state.iterations();
    const auto avg = benchmark::Counter::kAvgThreads;
    state.counters["plugin_ms"] = benchmark::Counter(plugin_wall * 1000 / n, avg);
    state.counters["direct_ms"] = benchmark::Counter(direct_wall * 1000 / n, avg);
    state.counters["ratio"] = benchmark::Counter(Quantile(cpu_ratios, 0.5), avg);
    state.counters["ratio_q1"] = benchmark::Counter(Quantile(cpu_ratios, 0.25), avg);
    state.counters["ratio_q3"] = benchmark::Counter(Quantile(cpu_ratios, 0.75), avg);
    state.counters["ratio_wall"] = benchmark::Counter(Quantile(wall_ratios, 0.5), avg);
}

benchmark::internal::Benchmark* AddPair(const std::string& name, const std::string& label,
                                        std::function<void(benchmark::State&)> run) {
    Rows().push_back({name, label});
    // Manual time makes the benchmark report the SetIterationTime sums, not its own timer.
    return benchmark::RegisterBenchmark(name.c_str(), std::move(run))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

std::string InputPath(const std::string& file) { return InputDir() + "/" + file; }

const std::vector<uint8_t>& Input(const std::string& file) {
    static std::mutex mutex;  // for the benchmarks run by several threads
    std::lock_guard<std::mutex> lock(mutex);
    static std::map<std::string, std::unique_ptr<std::vector<uint8_t>>> cache;
    std::unique_ptr<std::vector<uint8_t>>& slot = cache[file];
    // A file that cannot be read is reported once and cached as empty; later calls return the
    // empty vector without trying again.
    if (!slot) {
        slot.reset(new std::vector<uint8_t>);
        const std::string path = InputPath(file);
        if (!qvhost::ReadFileBytes(path, slot.get())) fprintf(stderr, "qvbench: cannot read %s\n", path.c_str());
    }
    return *slot;
}

qvhost::Plugin& LoadPlugin(const char* name) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    // never destroyed: the plug-ins stay loaded, and what they hold for the
    // whole run (QVJPG's decompressor) reachable, until the program ends
    static std::map<std::string, std::unique_ptr<qvhost::Plugin>>& loaded =
        *new std::map<std::string, std::unique_ptr<qvhost::Plugin>>;
    std::unique_ptr<qvhost::Plugin>& slot = loaded[name];
    // A plug-in that fails to load is also kept, so its error is printed only once.
    if (!slot) {
        slot.reset(new qvhost::Plugin(name));
        if (!slot->loaded()) fprintf(stderr, "qvbench: %s\n", slot->error().c_str());
    }
    return *slot;
}

Registrar::Registrar(void (*add)()) { Registrations().push_back(add); }

}  // namespace qvbench

int main(int argc, char** argv) {
    // Initialize removes the flags that Google Benchmark knows, so any argument left here must be
    // --inputs= or is rejected with exit code 2.
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--inputs=", 9) == 0) {
            qvbench::InputDir() = argv[i] + 9;
        } else {
            fprintf(stderr, "qvbench: unknown argument %s\n  --inputs=DIR  folder of the input files\n", argv[i]);
            return 2;
        }
    }
    // Registration waits until the input folder is final, since registering functions may read
    // inputs.
    for (void (*add)() : qvbench::Registrations()) add();
    qvbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
