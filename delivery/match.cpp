#include "match.h"

#include <algorithm>
#include <cmath>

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

std::vector<flash_match> match_flashes(std::span<const written_flash> written,
                                       std::span<const std::int64_t> seen) {
    std::vector<flash_match> out;
    out.reserve(written.size() + seen.size());
    // Written flashes before next have been passed: each is in out, answered
    // or not, at out[place[i]].
    std::size_t next = 0;
    std::vector<std::size_t> place(written.size());
    for (const std::int64_t s : seen) {
        while (next < written.size() && written[next].from_ns <= s + EARLY_NS) {
            place[next] = out.size();
            out.push_back({written[next].written_ns, NO_TIME});
            ++next;
        }
        if (next > 0) {
            flash_match& latest = out[place[next - 1]];
            if (latest.seen_ns == NO_TIME && s - written[next - 1].from_ns <= LATEST_NS) {
                latest.seen_ns = s;
                continue;
            }
        }
        out.push_back({NO_TIME, s});
    }
    for (; next < written.size(); ++next) {
        out.push_back({written[next].written_ns, NO_TIME});
    }
    return out;
}

double sensor_figures::seen_hz() const { return rate_hz(seen_intervals, seen_span_ns); }

void count_matches(std::span<const flash_match> matches, sensor_figures& figures,
                   std::vector<std::int64_t>& latencies) {
    std::vector<std::int64_t> seen; // that answer a write
    for (const flash_match& m : matches) {
        figures.written += m.written_ns != NO_TIME ? 1 : 0;
        figures.seen += m.seen_ns != NO_TIME ? 1 : 0;
        if (m.written_ns != NO_TIME && m.seen_ns != NO_TIME) {
            ++figures.matched;
            latencies.push_back(m.seen_ns - m.written_ns);
            seen.push_back(m.seen_ns);
        }
    }
    if (seen.size() < 2) {
        return;
    }
    // The periods from the first flash seen to the last (of those that answer
    // a write: a flicker is no flash): the span over the median interval, to
    // the nearest whole, so that a flash missed changes nothing.
    std::vector<std::int64_t> intervals;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        intervals.push_back(seen[i] - seen[i - 1]);
    }
    const auto middle = intervals.begin() + static_cast<long>(intervals.size() / 2);
    std::nth_element(intervals.begin(), middle, intervals.end());
    const std::int64_t span = seen.back() - seen.front();
    if (*middle <= 0 || span <= 0) {
        return;
    }
    figures.seen_intervals += static_cast<std::uint64_t>(
        std::llround(static_cast<double>(span) / static_cast<double>(*middle)));
    figures.seen_span_ns += span;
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
