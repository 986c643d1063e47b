#pragma once
// The figure of paired runs: the median of the rounds.
#include <algorithm>
#include <vector>

namespace tarvex::bench {

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace tarvex::bench
