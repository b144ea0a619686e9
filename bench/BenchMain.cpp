// Runs the benchmarks, then prints the ratios that matter with their goals. Times on shared
// machines drift, so only ratios of one run are compared, never absolute times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Sample {
    std::vector<double> seconds; // per iteration, one entry per repetition
    double median = -1;          // from the median aggregate, when only aggregates came
    bool failed = false;
};

/** Keeps every repetition's time and passes the aggregates (or, without repetitions, the runs)
 *  to the reporter that --benchmark_format asks for. */
class RecordingReporter : public benchmark::BenchmarkReporter {
  public:
    explicit RecordingReporter(benchmark::BenchmarkReporter* display) : display_(display) {}

    bool ReportContext(const Context& context) override { return display_->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            const std::string key = run.run_name.function_name +
                                    (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            Sample& s = samples_[key];
            if (run.error_occurred) s.failed = true;
            const double t =
                run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.run_type == Run::RT_Iteration) {
                if (!run.error_occurred) s.seconds.push_back(t);
                if (run.repetitions <= 1 || run.error_occurred) shown.push_back(run);
            } else {
                if (run.aggregate_name == "median") s.median = t;
                shown.push_back(run);
            }
        }
        if (!shown.empty()) display_->ReportRuns(shown);
    }
    void Finalize() override { display_->Finalize(); }

    /** Seconds per iteration of the fastest repetition, or a negative value when the benchmark
     *  did not run or failed. The fastest is the one that other work on the machine disturbed
     *  least. */
    double Fastest(const std::string& key) const {
        const auto it = samples_.find(key);
        if (it == samples_.end() || it->second.failed) return -1;
        const std::vector<double>& v = it->second.seconds;
        if (v.empty()) return it->second.median;
        return *std::min_element(v.begin(), v.end());
    }

    bool Failed(const std::string& key) const {
        const auto it = samples_.find(key);
        return it != samples_.end() && it->second.failed;
    }

  private:
    benchmark::BenchmarkReporter* display_;
    std::map<std::string, Sample> samples_;
};

struct RatioRow {
    const char* label;
    const char* measured;
    const char* reference;
    double scale; // per-item ratios: items of the reference over items of the measured run
    double goal;  // largest ratio that meets the goal; 0 when it is only reported
};

const RatioRow kRows[] = {
    {"poll cycle D 64 words: driver / baseline", "DriverReadCycle/D64", "BaselineReadCycle/D64", 1,
     1.5},
    {"poll cycle D 1 word: driver / baseline", "DriverReadCycle/D1", "BaselineReadCycle/D1", 1, 0},
    {"poll cycle D 1-word write: driver / baseline", "DriverWriteCycle", "BaselineWriteCycle", 1,
     0},
    {"GetRegisterData multi-station: 100k / 1k rec.", "StationGet/100000", "StationGet/1000", 1,
     1.5},
    {"StoreWriteValues multi-station: 100k / 1k rec.", "StationStore/100000", "StationStore/1000",
     1, 1.5},
    {"  without the index (scan): 100k / 1k records", "StationScan/100000", "StationScan/1000", 1,
     0},
    {"ReCreatReadVarList per variable: 10k / 1k vars", "Rebuild/10000", "Rebuild/1000", 0.1, 0},
    {"ReCreatReadVarList per variable: 100k / 1k vars", "Rebuild/100000", "Rebuild/1000", 0.01, 2},
};

std::string Time(double seconds) {
    char buf[32];
    if (seconds >= 1e-3)
        std::snprintf(buf, sizeof buf, "%.2f ms", seconds * 1e3);
    else if (seconds >= 1e-6)
        std::snprintf(buf, sizeof buf, "%.2f us", seconds * 1e6);
    else
        std::snprintf(buf, sizeof buf, "%.1f ns", seconds * 1e9);
    return buf;
}

struct TableLine {
    std::string label, ratio, goal, verdict, detail;
};

std::vector<TableLine> Table(const RecordingReporter& r) {
    std::vector<TableLine> lines;
    for (const RatioRow& row : kRows) {
        const double a = r.Fastest(row.measured), b = r.Fastest(row.reference);
        TableLine l;
        l.label = row.label;
        char buf[64];
        if (row.goal > 0) {
            std::snprintf(buf, sizeof buf, "<= %.1fx", row.goal);
            l.goal = buf;
        } else {
            l.goal = "-";
        }
        if (r.Failed(row.measured) || r.Failed(row.reference)) {
            l.ratio = "n/a";
            l.verdict = "FAILED";
            l.detail = "see the benchmark's error above";
        } else if (a <= 0 || b <= 0) {
            l.ratio = "n/a";
            l.verdict = "not run";
        } else {
            const double ratio = a / b * row.scale;
            std::snprintf(buf, sizeof buf, "%.2fx", ratio);
            l.ratio = buf;
            l.verdict = row.goal <= 0 ? "info" : ratio <= row.goal ? "met" : "MISSED";
            l.detail = row.scale == 1 ? Time(a) + " vs " + Time(b)
                                      : Time(a * row.scale) + " vs " + Time(b) + " per 1k vars";
        }
        lines.push_back(l);
    }
    return lines;
}

void Print(const std::vector<TableLine>& lines, int repetitions) {
    std::printf("\nRatios of this run (CPU time of the fastest of %d repetition%s, %u cores)\n",
                repetitions, repetitions == 1 ? "" : "s", std::thread::hardware_concurrency());
    std::printf("%-48s %-8s %-8s %-8s %s\n", "measure", "ratio", "goal", "result", "times");
    for (const TableLine& l : lines)
        std::printf("%-48s %-8s %-8s %-8s %s\n", l.label.c_str(), l.ratio.c_str(), l.goal.c_str(),
                    l.verdict.c_str(), l.detail.c_str());
    std::fflush(stdout);
}

bool Given(const std::vector<char*>& args, const char* flag) {
    return std::any_of(args.begin(), args.end(), [&](const char* a) {
        return std::strncmp(a, flag, std::strlen(flag)) == 0;
    });
}

} // namespace

int main(int argc, char** argv) {
    // --table=FILE also writes the rows, tab-separated, for a script that adds its own.
    std::string tableFile;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], "--table=", 8) == 0)
            tableFile = argv[i] + 8;
        else
            args.push_back(argv[i]);
    }
    // Repetitions in shuffled order, so that a slow spell of the machine does not fall on one
    // side of a ratio only; the table takes the fastest repetition of each.
    static char repetitions[] = "--benchmark_repetitions=10";
    static char minTime[] = "--benchmark_min_time=0.1";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!Given(args, "--benchmark_repetitions")) args.insert(args.begin() + 1, repetitions);
    if (!Given(args, "--benchmark_min_time")) args.insert(args.begin() + 1, minTime);
    if (!Given(args, "--benchmark_enable_random_interleaving"))
        args.insert(args.begin() + 1, interleave);
    int reps = 1;
    for (const char* a : args) {
        if (std::strncmp(a, "--benchmark_repetitions=", 24) == 0)
            reps = std::max(1, std::atoi(a + 24));
    }
    int count = int(args.size());
    args.push_back(nullptr);

    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
    RecordingReporter reporter(benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::vector<TableLine> lines = Table(reporter);
    Print(lines, reps);
    if (!tableFile.empty()) {
        std::ofstream out(tableFile);
        for (const TableLine& l : lines)
            out << l.label << '\t' << l.ratio << '\t' << l.goal << '\t' << l.verdict << '\t'
                << l.detail << '\n';
        if (!out) {
            std::fprintf(stderr, "quorlin-bench: cannot write %s; check the folder exists\n",
                         tableFile.c_str());
            return 1;
        }
    }
    // A benchmark that could not measure (the driver refused what the baseline accepted) fails
    // the run; a missed goal is for the table to say.
    const bool failed = std::any_of(lines.begin(), lines.end(),
                                    [](const TableLine& l) { return l.verdict == "FAILED"; });
    return failed ? 1 : 0;
}
