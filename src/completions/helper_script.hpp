#pragma once

#include <string_view>

namespace tavelorn::completions {

// The completion helper's Python source (helper.py), embedded at build time. It is handed to the
// interpreter as the argument after "-c".
std::string_view helper_script();

}  // namespace tavelorn::completions
