// Table rows print as their names in test listings and failure messages.
#pragma once

#include <ostream>

namespace testcase {
template <class T>
requires requires(const T& t) {
    t.Name;
}
void PrintTo(const T& row, std::ostream* os) {
    *os << row.Name;
}
} // namespace testcase
