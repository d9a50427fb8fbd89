# cmake -P embed.cmake -DPROGRAM_DIR=<dir> -DPROGRAM_NAMES=<a;b;...> -DHEADER=<file>
# Writes the header of the test programs: for each <dir>/<name>.bin (loaded at $0300) the
# vector `name` of its bytes, and for each symbol the program exports (<dir>/<name>.labels,
# the bytes a test sets before the upload) the constant `name_symbol` with its address.
if(NOT DEFINED PROGRAM_DIR OR NOT DEFINED PROGRAM_NAMES OR NOT DEFINED HEADER)
  message(FATAL_ERROR "embed.cmake needs PROGRAM_DIR, PROGRAM_NAMES and HEADER")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/embed_bytes.cmake)

set(out "// Generated from the test programs (tests/programs/*.s); do not edit.\n")
string(APPEND out "#pragma once\n\n#include <cstdint>\n#include <vector>\n\nnamespace test_programs {\n")
string(APPEND out "\ninline constexpr std::uint16_t kLoad = 0x0300;\n")
string(APPEND out "\n// `program` with `value` in its byte at `address` (one of its labels).\n")
string(APPEND out "inline std::vector<std::uint8_t> with_byte(std::vector<std::uint8_t> program, std::uint16_t address,\n")
string(APPEND out "                                           std::uint8_t value) {\n")
string(APPEND out "  program.at(address - kLoad) = value;\n  return program;\n}\n")
foreach(name IN LISTS PROGRAM_NAMES)
  read_image(${PROGRAM_DIR}/${name}.bin "test program" hex size)
  c_byte_lines("${hex}" bytes)
  string(APPEND out "\n// ${name}: ${size} bytes\n")
  string(APPEND out "inline const std::vector<std::uint8_t> ${name} = {\n${bytes}};\n")
  math(EXPR end "0x300 + ${size}")
  file(STRINGS ${PROGRAM_DIR}/${name}.labels labels)
  foreach(line IN LISTS labels)
    if(line MATCHES "^al ([0-9A-Fa-f]+) \\.([A-Za-z_][A-Za-z0-9_]*)$")
      set(label ${CMAKE_MATCH_2})
      math(EXPR address "0x${CMAKE_MATCH_1}")
      if(address GREATER_EQUAL 0x300 AND address LESS end)
        math(EXPR address_hex "${address}" OUTPUT_FORMAT HEXADECIMAL)
        string(APPEND out "inline constexpr std::uint16_t ${name}_${label} = ${address_hex};\n")
      endif()
    endif()
  endforeach()
endforeach()
string(APPEND out "\n}  // namespace test_programs\n")

write_if_changed(${HEADER} "${out}")
