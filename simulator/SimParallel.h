#pragma once
// Row ranges split over at most a few std::threads. The simulator's passes
// are pure computations on disjoint rows, so no locking is needed.
#include <algorithm>
#include <thread>
#include <vector>

namespace kx::sim {

template <typename Fn>
void ParallelRows(int rows, int threads, Fn&& fn)
{
    threads = std::clamp(threads, 1, std::max(1, rows));
    if (threads == 1) {
        fn(0, rows);
        return;
    }
    std::vector<std::jthread> workers;
    workers.reserve(threads - 1);
    for (int t = 1; t < threads; ++t) {
        const int begin = rows * t / threads;
        const int end = rows * (t + 1) / threads;
        workers.emplace_back([&fn, begin, end] { fn(begin, end); });
    }
    fn(0, rows / threads);
}

} // namespace kx::sim
