// The "full" setting the benchmarks time and the bit-identity test holds
// still: all 14 bands at non-zero steps, Mid/Side, Link off, Filter
// "70 + 15k". `set(index, plain)` receives each parameter's plain value.
#pragma once

template <class Set>
void applyFullSetting(Set&& set) {
    for (int j = 0; j < 7; ++j) {
        set(1 + j, static_cast<float>(j % 2 ? 3 : -2));
        set(11 + j, static_cast<float>(j % 2 ? -4 : 5));
    }
    set(21, 0.0f);
    set(22, 1.0f);
    set(23, 3.0f);
}
