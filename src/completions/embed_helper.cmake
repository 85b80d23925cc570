# Writes the helper script into a C++ source as one raw string literal.
#   cmake -DINPUT=helper.py -DOUTPUT=helper_script.cpp -P embed_helper.cmake
file(READ "${INPUT}" script)
set(delimiter "tavelorn_helper")
string(FIND "${script}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter )${delimiter}\"")
endif()
string(FIND "${script}" "\r" carriage_return)
if(NOT carriage_return EQUAL -1)
  message(FATAL_ERROR "${INPUT} must use line feeds only")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from helper.py at build time; do not edit.\n"
  "#include \"completions/helper_script.hpp\"\n\n"
  "namespace tavelorn::completions {\n\n"
  "std::string_view helper_script() {\n"
  "  static constexpr char text[] = R\"${delimiter}(${script})${delimiter}\";\n"
  "  return {text, sizeof text - 1};\n"
  "}\n\n"
  "}  // namespace tavelorn::completions\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
