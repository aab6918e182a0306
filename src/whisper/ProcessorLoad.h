#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace kelto {

// How many of the processors this process may run on other programs kept busy since the last
// reading, from the kernel's counters: /proc/stat per processor, less this process's own time
// (/proc/self/stat). The decode's thread count follows it (WhisperRuntime::decodeThreadCount).
class ProcessorLoad {
public:
    struct Ticks {
        std::uint64_t busy = 0; // everything but idle and I/O wait
        std::uint64_t total = 0;
    };
    struct Snapshot {
        std::map<int, Ticks> processors; // by processor number
        std::uint64_t ownTicks = 0;      // this process: user + system
    };

    // Busy processors elsewhere since the last reading; nullopt until two readings lie at least
    // 0.1 s apart, or where the counters cannot be read. A reading closer than that to the last
    // one keeps the last estimate (it would be mostly rounding).
    std::optional<double> busyElsewhere();
    // Starts the interval the next busyElsewhere() measures.
    void restart();

    static std::optional<std::map<int, Ticks>> parseProcessors(std::string_view procStat);
    static std::optional<std::uint64_t> parseOwnTicks(std::string_view procSelfStat);
    // Busy processors among `allowed` between two snapshots, less the process's own time;
    // nullopt when less than `minimumTicks` passed per processor.
    static std::optional<double> busyElsewhere(const Snapshot& before, const Snapshot& after,
                                               const std::vector<int>& allowed, std::uint64_t minimumTicks);

private:
    static std::optional<Snapshot> read();

    std::optional<Snapshot> last_;
    std::optional<double> estimate_;
};

} // namespace kelto
