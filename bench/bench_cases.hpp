// The benchmark families' case names ("npa_proj:m=4,level=4") and the default grid, shared by the native
// benchmarks.
#pragma once

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Parsed form of a case such as "npa_proj:m=4,level=4". The family is the text before the first
// colon, and params maps each key to its integer value. The name is the family followed by the raw
// parameter text in brackets, for example "npa_proj[m=4,level=4]".
struct Spec {
    std::string family;
    std::map<std::string, int> params;
    std::string name;
};

inline Spec parse(const std::string& text) {
    Spec s;
    auto colon = text.find(':');
    s.family = text.substr(0, colon);
    // Text without a colon gives no params and a name such as "chsh[]".
    std::string rest = colon == std::string::npos ? "" : text.substr(colon + 1);
    std::size_t at = 0;
    while (at < rest.size()) {
        auto comma = rest.find(',', at);
        if (comma == std::string::npos) comma = rest.size();
        auto item = rest.substr(at, comma - at);
        auto eq = item.find('=');
        // An item without '=' becomes its own key, and atoi reads its value from the whole item. A
        // repeated key keeps the last value.
        s.params[item.substr(0, eq)] = std::atoi(item.substr(eq + 1).c_str());
        at = comma + 1;
    }
    s.name = s.family + "[" + rest + "]";
    return s;
}

/// The grid of ../shared/bench/problems.md.
inline std::vector<std::string> default_grid() {
    // The grid has 49 cases: chsh 5, npa_proj 9, nc_free 15, lasserre 10 (n of 4 to 12 in steps of
    // 2, at two levels) and complex 10.
    std::vector<std::string> specs;
    for (int l = 1; l <= 5; ++l) specs.push_back("chsh:level=" + std::to_string(l));
    for (int m = 2; m <= 4; ++m)
        for (int l = 2; l <= 4; ++l) specs.push_back("npa_proj:m=" + std::to_string(m) + ",level=" + std::to_string(l));
    for (int n = 2; n <= 6; ++n)
        for (int l = 2; l <= 4; ++l) specs.push_back("nc_free:n=" + std::to_string(n) + ",level=" + std::to_string(l));
    for (int l = 2; l <= 3; ++l)
        for (int n = 4; n <= 12; n += 2)
            specs.push_back("lasserre:n=" + std::to_string(n) + ",level=" + std::to_string(l));
    for (int l = 2; l <= 3; ++l)
        for (int n = 2; n <= 6; ++n) specs.push_back("complex:n=" + std::to_string(n) + ",level=" + std::to_string(l));
    return specs;
}

} // namespace bench
