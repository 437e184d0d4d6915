# Installs the build into a scratch prefix, then builds and runs the README's examples against the
# installed files only: C through pkg-config, C through find_package in a C-only project, and the
# examples project of the README (C and C++) through find_package.
# Arguments: BUILD_DIR, SOURCE_DIR, WORK_DIR, C_COMPILER, C_FLAGS, CXX_COMPILER, CXX_FLAGS.
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGV}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Runs a consumer and checks that it printed the citation resolved to its document id.
function(run_quickstart program)
  run(${program})
  if(NOT run_output MATCHES "citation: \"at 07:12\" from timetable")
    message(FATAL_ERROR "${program} did not report the resolved citation:\n${run_output}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(GLOB headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/include/vantel_parlan/*)
foreach(file ${headers} lib/pkgconfig/vantel_parlan.pc lib/cmake/vantel_parlan/vantel_parlanConfig.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB sonames ${prefix}/lib/libvantel_parlan.so.*)
if(NOT sonames)
  message(FATAL_ERROR "the library was installed without a versioned soname")
endif()
# Nothing but the public headers is installed.
file(GLOB_RECURSE installed_headers RELATIVE ${prefix}/include ${prefix}/include/*)
foreach(file ${installed_headers})
  if(NOT EXISTS ${SOURCE_DIR}/include/${file})
    message(FATAL_ERROR "installed a header that is not public: ${file}")
  endif()
endforeach()

set(consumer_args -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${C_FLAGS}" -DCMAKE_BUILD_RPATH=${prefix}/lib)

# C through find_package, in a project that enables C alone.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install_consumer -B ${WORK_DIR}/c-build ${consumer_args})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/c-build)
run_quickstart(${WORK_DIR}/c-build/quickstart)
run(${WORK_DIR}/c-build/parlan_example)

# The README's examples project: C and C++ through find_package.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK_DIR}/examples-build ${consumer_args}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/examples-build)
run_quickstart(${WORK_DIR}/examples-build/quickstart_c)
run_quickstart(${WORK_DIR}/examples-build/quickstart_cpp)

# C through pkg-config, as the README writes the command.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs vantel_parlan OUTPUT_VARIABLE flags RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know vantel_parlan")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${C_FLAGS}")
foreach(example quickstart parlan_example)
  run(${C_COMPILER} ${extra} ${SOURCE_DIR}/examples/c/${example}.c ${flags} -Wl,-rpath,${prefix}/lib
      -o ${WORK_DIR}/${example}-pkgconfig)
endforeach()
run_quickstart(${WORK_DIR}/quickstart-pkgconfig)
run(${WORK_DIR}/parlan_example-pkgconfig)
message(STATUS "the README's examples build and run against the installed library: pkg-config (C), find_package (C, C++)")
