# cmake -P bin2header.cmake -DIMAGE_DIR=<dir> -DIMAGE_NAMES=<a;b;...> -DHEADER=<file>
# Writes one static const unsigned char array per <dir>/<name>.bin.
if(NOT DEFINED IMAGE_DIR OR NOT DEFINED IMAGE_NAMES OR NOT DEFINED HEADER)
  message(FATAL_ERROR "bin2header.cmake needs IMAGE_DIR, IMAGE_NAMES and HEADER")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/embed_bytes.cmake)

set(out "// Generated from the drive programs' images; do not edit.\n")
string(APPEND out "// Each array is a 6502 program loaded and entered at $0300.\n")
string(APPEND out "#pragma once\n")
foreach(name IN LISTS IMAGE_NAMES)
  read_image(${IMAGE_DIR}/${name}.bin "drive program image" hex size)
  c_byte_lines("${hex}" bytes)
  string(APPEND out "\n// ${name}: ${size} bytes, $0300-$")
  math(EXPR last "0x300 + ${size} - 1" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${last}" 2 -1 last)
  string(TOUPPER "${last}" last)
  string(APPEND out "0${last}\n")
  string(APPEND out "static const unsigned char ${name}[] = {\n${bytes}};\n")
endforeach()

write_if_changed(${HEADER} "${out}")
