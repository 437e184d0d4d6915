# Installs the build into a scratch prefix and runs the installed parlan from bin/.
# Arguments: BUILD_DIR, WORK_DIR, SOURCE_DIR.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}): ${err}")
endif()
set(parlan ${WORK_DIR}/prefix/bin/parlan)
if(NOT EXISTS ${parlan})
  message(FATAL_ERROR "parlan was not installed to bin/")
endif()
execute_process(COMMAND ${parlan} render --format vrk4 ${SOURCE_DIR}/examples/configs/vrk4.json
                RESULT_VARIABLE rc OUTPUT_VARIABLE prompt ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT prompt MATCHES "^<BOS_TOKEN>")
  message(FATAL_ERROR "the installed parlan does not render (${rc}): ${err}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
