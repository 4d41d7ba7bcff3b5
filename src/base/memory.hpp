// Allocator aliases: every buffer and container the module owns lives on mimalloc.
#pragma once

#include <mimalloc.h>

#include <string>
#include <string_view>
#include <vector>

namespace vemra {

template <class T>
using MiVector = std::vector<T, mi_stl_allocator<T>>;

using MiString = std::basic_string<char, std::char_traits<char>, mi_stl_allocator<char>>;

inline MiString to_mi_string(std::string_view s) { return MiString(s.data(), s.size()); }

}  // namespace vemra
