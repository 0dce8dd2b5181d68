#include "match.h"

#include <algorithm>

namespace delivery {

bool flash_finder::take(std::int64_t at_ns, bool now_lit, std::int64_t merge_ns) {
    if (now_lit == lit) {
        return false;
    }
    lit = now_lit;
    if (!now_lit) {
        dark_since = at_ns;
        return false;
    }
    return dark_since == NO_TIME || at_ns - dark_since >= merge_ns;
}

std::vector<flash_match> match_flashes(std::span<const std::int64_t> written,
                                       std::span<const std::int64_t> seen) {
    std::vector<flash_match> out;
    out.reserve(written.size() + seen.size());
    // Written flashes before next have been passed: each is in out, answered
    // or not, at out[place[i]].
    std::size_t next = 0;
    std::vector<std::size_t> place(written.size());
    for (const std::int64_t s : seen) {
        while (next < written.size() && written[next] <= s + EARLY_NS) {
            place[next] = out.size();
            out.push_back({written[next], NO_TIME});
            ++next;
        }
        if (next > 0) {
            flash_match& latest = out[place[next - 1]];
            if (latest.seen_ns == NO_TIME && s - latest.written_ns <= LATEST_NS) {
                latest.seen_ns = s;
                continue;
            }
        }
        out.push_back({NO_TIME, s});
    }
    for (; next < written.size(); ++next) {
        out.push_back({written[next], NO_TIME});
    }
    return out;
}

double sensor_figures::seen_hz() const { return rate_hz(seen_intervals, seen_span_ns); }

void count_matches(std::span<const flash_match> matches, sensor_figures& figures,
                   std::vector<std::int64_t>& latencies) {
    std::int64_t first = NO_TIME;
    std::int64_t last = NO_TIME;
    std::uint64_t seen = 0;
    for (const flash_match& m : matches) {
        if (m.seen_ns != NO_TIME) {
            first = first == NO_TIME ? m.seen_ns : first;
            last = m.seen_ns;
            ++seen;
        }
        figures.written += m.written_ns != NO_TIME ? 1 : 0;
        figures.seen += m.seen_ns != NO_TIME ? 1 : 0;
        if (m.written_ns != NO_TIME && m.seen_ns != NO_TIME) {
            ++figures.matched;
            latencies.push_back(m.seen_ns - m.written_ns);
        }
    }
    if (seen >= 2) {
        figures.seen_intervals += seen - 1;
        figures.seen_span_ns += last - first;
    }
}

void latency_figures(std::vector<std::int64_t>& latencies, sensor_figures& figures) {
    if (latencies.empty()) {
        figures.latency_median_ns = NO_TIME;
        figures.latency_p99_ns = NO_TIME;
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    // Nearest rank: the smallest value with at least p % of them at or below it.
    const auto rank = [&](std::size_t percent) {
        const std::size_t n = latencies.size();
        return latencies[(n * percent + 99) / 100 - 1];
    };
    figures.latency_median_ns = rank(50);
    figures.latency_p99_ns = rank(99);
}

double rate_hz(std::uint64_t intervals, std::int64_t span_ns) {
    if (intervals == 0 || span_ns <= 0) {
        return 0;
    }
    return static_cast<double>(intervals) * 1e9 / static_cast<double>(span_ns);
}

} // namespace delivery
