/*
 * Estimates how many processors' worth of time other programs used on the processors open to this
 * process. The member busyElsewhere() takes a Snapshot through read(), compares it with last_ and
 * turns the tick differences into a processor count, which estimate_ keeps for calls that cannot
 * measure anew. The first reading, or restart(), only marks where the interval begins. When too
 * few ticks have passed, last_ stays where it is, so frequent calls still add up to an interval
 * long enough to measure.
 */
#include "whisper/ProcessorLoad.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <string>

namespace kelto {

namespace {

// The kernel counts in USER_HZ ticks, 100 a second on Linux.
constexpr std::uint64_t kMinimumTicks = 10;

std::optional<std::string> readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // Files under /proc report a size of zero, so the text is read to its end instead of by size.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits at runs of spaces, so repeated spaces give no empty fields. The views point into the text
// behind `line`, which must outlive them.
std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The whole text must be a decimal number that fits 64 bits: "12" gives 12, while "12a", "-1" and
// an empty text give nothing.
std::optional<std::uint64_t> number(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::vector<int> allowedProcessors()
{
    std::vector<int> allowed;
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 asks for the calling thread's own mask. On failure the list stays empty, and
    // busyElsewhere() then counts no processor and gives no measurement.
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            allowed.push_back(cpu);
    return allowed;
}

} // namespace

std::optional<std::map<int, ProcessorLoad::Ticks>> ProcessorLoad::parseProcessors(std::string_view procStat)
{
    std::map<int, Ticks> processors;
    while (!procStat.empty()) {
        const std::size_t end = procStat.find('\n');
        const std::string_view line = procStat.substr(0, end);
        procStat = end == std::string_view::npos ? std::string_view() : procStat.substr(end + 1);
        // "cpuN user nice system idle iowait irq softirq steal guest guest_nice"; the line "cpu"
        // sums all processors, including those this process may not use.
        const std::vector<std::string_view> f = fields(line);
        // A usable line has a name longer than "cpu" and at least four counters, up to idle; later
        // counters may be absent.
        if (f.size() < 5 || f[0].size() <= 3 || f[0].substr(0, 3) != "cpu")
            continue;
        const std::optional<std::uint64_t> cpu = number(f[0].substr(3));
        if (!cpu)
            continue;
        // For "cpu0 100 0 50 800 50" total becomes 1000 and busy 150, as idle and iowait add to
        // total alone.
        Ticks ticks;
        // guest and guest_nice are already in user and nice.
        for (std::size_t i = 1; i < f.size() && i <= 8; ++i) {
            const std::optional<std::uint64_t> value = number(f[i]);
            // One unreadable counter voids the whole reading, since a partial sum would distort
            // the later differences.
            if (!value)
                return std::nullopt;
            ticks.total += *value;
            if (i != 4 && i != 5) // idle, iowait
                ticks.busy += *value;
        }
        processors[static_cast<int>(*cpu)] = ticks;
    }
    if (processors.empty())
        return std::nullopt;
    return processors;
}

std::optional<std::uint64_t> ProcessorLoad::parseOwnTicks(std::string_view procSelfStat)
{
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so count from the last ')'.
    const std::size_t close = procSelfStat.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    const std::vector<std::string_view> f = fields(procSelfStat.substr(close + 1));
    // After comm: state is field 3 of the line, utime 14 and stime 15.
    if (f.size() < 13)
        return std::nullopt;
    // f[0] is field 3, so field n is at f[n - 3]: utime at f[11], stime at f[12].
    const std::optional<std::uint64_t> user = number(f[11]);
    const std::optional<std::uint64_t> system = number(f[12]);
    if (!user || !system)
        return std::nullopt;
    return *user + *system;
}

std::optional<double> ProcessorLoad::busyElsewhere(const Snapshot& before, const Snapshot& after,
                                                   const std::vector<int>& allowed, std::uint64_t minimumTicks)
{
    double busy = 0;
    std::uint64_t total = 0;
    int counted = 0;
    for (const int cpu : allowed) {
        const auto a = before.processors.find(cpu);
        const auto b = after.processors.find(cpu);
        // A processor missing from either snapshot has no difference to take, so it is left out of
        // both the sums and the count.
        if (a == before.processors.end() || b == after.processors.end())
            continue;
        // A processor taken offline and back restarts its counters.
        if (b->second.total < a->second.total || b->second.busy < a->second.busy)
            return std::nullopt;
        // The check above keeps these unsigned differences from wrapping round.
        busy += static_cast<double>(b->second.busy - a->second.busy);
        total += b->second.total - a->second.total;
        ++counted;
    }
    if (counted == 0 || after.ownTicks < before.ownTicks)
        return std::nullopt;
    // The average growth of total is the length of the interval in ticks. With 4 processors, total
    // 400 and busy 250, it is 100; if 50 of the busy ticks are this process's own, (250 - 50) /
    // 100 gives 2 processors busy elsewhere.
    const double perProcessor = static_cast<double>(total) / counted;
    if (perProcessor < static_cast<double>(minimumTicks))
        return std::nullopt;
    const double own = static_cast<double>(after.ownTicks - before.ownTicks);
    // The two files are read one after the other, so own can come out larger than busy; the result
    // is then 0 and not negative.
    return std::max(0.0, (busy - own) / perProcessor);
}

std::optional<ProcessorLoad::Snapshot> ProcessorLoad::read()
{
    const std::optional<std::string> stat = readFile("/proc/stat");
    const std::optional<std::string> self = readFile("/proc/self/stat");
    if (!stat || !self)
        return std::nullopt;
    auto processors = parseProcessors(*stat);
    const std::optional<std::uint64_t> own = parseOwnTicks(*self);
    if (!processors || !own)
        return std::nullopt;
    return Snapshot{std::move(*processors), *own};
}

// If the read fails, last_ is left empty and the next busyElsewhere() marks the start instead.
// estimate_ is kept either way.
void ProcessorLoad::restart() { last_ = read(); }

std::optional<double> ProcessorLoad::busyElsewhere()
{
    std::optional<Snapshot> now = read();
    if (!now) {
        // Both are dropped, so an estimate from before the failure is not handed out later as if
        // it were current.
        last_.reset();
        estimate_.reset();
        return std::nullopt;
    }
    if (!last_) {
        last_ = std::move(now);
        return estimate_;
    }
    const std::vector<int> allowed = allowedProcessors();
    // A refused measurement is tried again with a minimum of 0 to find the cause. If that
    // succeeds, the interval was merely too short, and last_ stays so that more ticks can gather.
    if (const std::optional<double> measured = busyElsewhere(*last_, *now, allowed, kMinimumTicks)) {
        estimate_ = measured;
        last_ = std::move(now);
    } else if (!busyElsewhere(*last_, *now, allowed, 0)) {
        // Counters that went back (a processor restarted): measure from here.
        last_ = std::move(now);
    }
    return estimate_;
}

} // namespace kelto
