# Helpers of the scripts that embed 6502 program images in generated C++ headers
# (floppycode/bin2header.cmake, tests/programs/embed.cmake).

# c_byte_lines(<hex> <out-var>): the bytes of a hex string (as file(READ ... HEX) gives it)
# as C initializers, twelve to a line, each line indented by four spaces.
function(c_byte_lines hex out_var)
  string(LENGTH "${hex}" digits)
  set(bytes "")
  set(pos 0)
  while(pos LESS digits)
    string(SUBSTRING "${hex}" ${pos} 24 chunk)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " chunk "${chunk}")
    string(APPEND bytes "    ${chunk}\n")
    math(EXPR pos "${pos} + 24")
  endwhile()
  string(REGEX REPLACE ", \n$" "\n" bytes "${bytes}")
  string(REGEX REPLACE " \n" "\n" bytes "${bytes}")
  set(${out_var} "${bytes}" PARENT_SCOPE)
endfunction()

# write_if_changed(<file> <text>): leaves the file untouched when it holds the text already,
# so that its users do not rebuild.
function(write_if_changed file text)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${file} "${text}")
endfunction()

# read_image(<bin> <what> <hex-var> <size-var>): the bytes of an image file as hex, and their
# count; fails the build when the image is missing or empty (`what` names it in the message).
function(read_image bin what hex_var size_var)
  if(NOT EXISTS ${bin})
    message(FATAL_ERROR "${what} ${bin} is missing")
  endif()
  file(READ ${bin} hex HEX)
  string(LENGTH "${hex}" digits)
  if(digits EQUAL 0)
    message(FATAL_ERROR "${what} ${bin} is empty")
  endif()
  math(EXPR size "${digits} / 2")
  set(${hex_var} "${hex}" PARENT_SCOPE)
  set(${size_var} ${size} PARENT_SCOPE)
endfunction()

# add_embedded_images(<target> HEADER <file> SCRIPT <script> DIR_VAR <var> DIR <dir>
#                     NAMES_VAR <var> NAMES <names...> DEPENDS <files...> COMMENT <text>):
# runs the script with -D<DIR_VAR>=<dir>, -D<NAMES_VAR>=<names> and -DHEADER=<file> to write
# the header once the files it reads are built, and makes the INTERFACE library <target>
# through which users include it.
function(add_embedded_images target)
  cmake_parse_arguments(ARG "" "HEADER;SCRIPT;COMMENT;DIR_VAR;DIR;NAMES_VAR" "DEPENDS;NAMES" ${ARGN})
  add_custom_command(
    OUTPUT ${ARG_HEADER}
    COMMAND ${CMAKE_COMMAND} -D${ARG_DIR_VAR}=${ARG_DIR} "-D${ARG_NAMES_VAR}=${ARG_NAMES}"
            -DHEADER=${ARG_HEADER} -P ${ARG_SCRIPT}
    DEPENDS ${ARG_DEPENDS} ${ARG_SCRIPT} ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.cmake
    COMMENT "${ARG_COMMENT}"
    VERBATIM)
  add_custom_target(${target}_generate DEPENDS ${ARG_HEADER})
  add_library(${target} INTERFACE)
  get_filename_component(include_dir ${ARG_HEADER} DIRECTORY)
  target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${include_dir}>)
  add_dependencies(${target} ${target}_generate)
endfunction()
