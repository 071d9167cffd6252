#include "qvbench.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <ostream>

namespace qvbench {
namespace {

struct Row {
    std::string name, label;
};

std::vector<Row>& Rows() {
    static std::vector<Row> rows;
    return rows;
}

std::vector<void (*)()>& Registrations() {
    static std::vector<void (*)()> list;
    return list;
}

std::string& InputDir() {
    static std::string dir = QV_BENCH_INPUTS;
    return dir;
}

double Seconds(const Path& path, bool* ok) {
    const auto start = std::chrono::steady_clock::now();
    *ok = path() && *ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The console output as usual, then the table of the pairs' ratios: the
// median over the repetitions where there are several.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto ratio = run.counters.find("ratio");
            if (run.error_occurred || ratio == run.counters.end()) continue;
            const std::string& threads = run.run_name.threads;
            const std::string key = run.run_name.function_name + (threads.empty() ? "" : "/" + threads);
            if (run.run_type == Run::RT_Iteration) {
                iterations_[key] += run.iterations;
                if (run.repetitions <= 1) ratios_[key] = ratio->second.value;
            } else if (run.aggregate_name == "median") {
                ratios_[key] = ratio->second.value;
            }
        }
    }

    void Finalize() override {
        std::ostream& out = GetOutputStream();
        out << "\n| pair | plug-in / direct | iterations |\n|---|---|---|\n";
        for (const Row& row : Rows()) {
            for (const auto& r : ratios_) {
                // the pair itself, or one of its thread counts
                if (r.first != row.name && r.first.compare(0, row.name.size() + 9, row.name + "/threads:") != 0)
                    continue;
                char ratio[32];
                snprintf(ratio, sizeof ratio, "%.3f", r.second);
                out << "| " << row.label << (r.first == row.name ? "" : r.first.substr(row.name.size())) << " | "
                    << ratio << " | " << iterations_[r.first] << " |\n";
            }
        }
    }

private:
    std::map<std::string, double> ratios_;
    std::map<std::string, int64_t> iterations_;
};

}  // namespace

void RunPair(benchmark::State& state, const Path& plugin, const Path& direct) {
    std::vector<double> ratios;
    double plugin_total = 0, direct_total = 0;
    bool ok = true;
    bool plugin_first = true;
    for (auto _ : state) {
        double p, d;
        if (plugin_first) {
            p = Seconds(plugin, &ok);
            d = Seconds(direct, &ok);
        } else {
            d = Seconds(direct, &ok);
            p = Seconds(plugin, &ok);
        }
        if (!ok) return state.SkipWithError("a path failed");
        plugin_first = !plugin_first;
        state.SetIterationTime(p + d);
        plugin_total += p;
        direct_total += d;
        if (d > 0) ratios.push_back(p / d);
    }
    const double n = (double)state.iterations();
    state.counters["plugin_ms"] = benchmark::Counter(plugin_total * 1000 / n, benchmark::Counter::kAvgThreads);
    state.counters["direct_ms"] = benchmark::Counter(direct_total * 1000 / n, benchmark::Counter::kAvgThreads);
    state.counters["ratio"] = benchmark::Counter(Median(ratios), benchmark::Counter::kAvgThreads);
}

benchmark::internal::Benchmark* AddPair(const std::string& name, const std::string& label,
                                        std::function<void(benchmark::State&)> run) {
    Rows().push_back({name, label});
    return benchmark::RegisterBenchmark(name.c_str(), std::move(run))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

const std::vector<uint8_t>& Input(const std::string& file) {
    static std::map<std::string, std::unique_ptr<std::vector<uint8_t>>> cache;
    std::unique_ptr<std::vector<uint8_t>>& slot = cache[file];
    if (!slot) {
        slot.reset(new std::vector<uint8_t>);
        const std::string path = InputDir() + "/" + file;
        if (!qvhost::ReadFileBytes(path, slot.get())) fprintf(stderr, "qvbench: cannot read %s\n", path.c_str());
    }
    return *slot;
}

qvhost::Plugin& LoadPlugin(const char* name) {
    static std::map<std::string, std::unique_ptr<qvhost::Plugin>> loaded;
    std::unique_ptr<qvhost::Plugin>& slot = loaded[name];
    if (!slot) {
        slot.reset(new qvhost::Plugin(name));
        if (!slot->loaded()) fprintf(stderr, "qvbench: %s\n", slot->error().c_str());
    }
    return *slot;
}

Registrar::Registrar(void (*add)()) { Registrations().push_back(add); }

}  // namespace qvbench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--inputs=", 9) == 0) {
            qvbench::InputDir() = argv[i] + 9;
        } else {
            fprintf(stderr, "qvbench: unknown argument %s\n  --inputs=DIR  folder of the input files\n", argv[i]);
            return 2;
        }
    }
    for (void (*add)() : qvbench::Registrations()) add();
    qvbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
