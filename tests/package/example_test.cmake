# Installs the build, builds the example against the installed package and runs it. The example
# is compiled with the build's own flags: libraries built with sanitizers need them in the
# program that links them too. The CPU traces of the example and of the installed
# kestrum-lab-emu name the drive programs' labels from the installed files, not the build
# tree's; KESTRUM_DRIVE_PROGRAMS_DIR still comes first.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
if(NOT EXISTS ${prefix}/include/kestrum/emu/rig.h OR NOT EXISTS ${prefix}/include/kestrum/drive.h)
  message(FATAL_ERROR "the headers are not installed under ${prefix}/include/kestrum")
endif()
set(programs ${prefix}/share/kestrum/floppycode)
foreach(prog floppycode1541 floppycode1571 floppycode1541ihs floppycode1571ihs floppycode1571srq
             floppycode1571srqtest)
  if(NOT EXISTS ${programs}/${prog}.labels OR NOT EXISTS ${programs}/${prog}.bin)
    message(FATAL_ERROR "${prog}'s image and label file are not installed in ${programs}")
  endif()
endforeach()

# A CPU trace names its label file: the one expected, and a labelled instruction after it.
function(expect_labels trace labels)
  file(READ ${trace} text)
  string(FIND "${text}" "; labels of " at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${trace} names no label file")
  endif()
  string(SUBSTRING "${text}" ${at} 300 line)
  string(REGEX REPLACE "\n.*" "" line "${line}")
  if(NOT line MATCHES " from ${labels}$")
    message(FATAL_ERROR "${trace}: \"${line}\", not from ${labels}")
  endif()
  if(NOT text MATCHES " receive_command ")
    message(FATAL_ERROR "${trace} names no instruction receive_command")
  endif()
endfunction()
set(clean_env ${CMAKE_COMMAND} -E env --unset=KESTRUM_DRIVE_PROGRAMS_DIR)
step("configure" ${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
     -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
     "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" -DCMAKE_PREFIX_PATH=${prefix}
     -DCMAKE_BUILD_TYPE=Release)
step("build" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
step("run" ${clean_env} ${WORK_DIR}/build/read_track --trace-cpu ${WORK_DIR}/example.trace)
if(NOT step_output MATCHES "track 18: 19 sectors read")
  message(FATAL_ERROR "unexpected output: ${step_output}")
endif()
message(STATUS "${step_output}")
expect_labels(${WORK_DIR}/example.trace ${programs}/floppycode1541.labels)

# The installed lab, with its labels beside it, and with the folder the environment names.
set(lab ${prefix}/bin/kestrum-lab-emu capacity --tracks 18 --trace-from receive_command --trace-cpu)
step("installed lab" ${clean_env} ${lab} ${WORK_DIR}/lab.trace)
expect_labels(${WORK_DIR}/lab.trace ${programs}/floppycode1571.labels)
step("installed lab, labels from the environment"
     ${CMAKE_COMMAND} -E env KESTRUM_DRIVE_PROGRAMS_DIR=${BUILD_DIR}/floppycode ${lab} ${WORK_DIR}/env.trace)
expect_labels(${WORK_DIR}/env.trace ${BUILD_DIR}/floppycode/floppycode1571.labels)
