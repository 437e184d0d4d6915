# nlohmann_json, header-only. A Python build (pip install ., a wheel) takes the headers from the
# nlohmann_json build requirement, so it needs nothing but a compiler and Python; other builds use
# the system's CMake package. The package is located, not imported: its __init__ needs a module
# it does not declare. Either way the target is nlohmann_json::nlohmann_json.
if(SKBUILD AND NOT TARGET nlohmann_json::nlohmann_json)
  execute_process(
    COMMAND "${Python_EXECUTABLE}" -c "import importlib.util, pathlib; print(pathlib.Path(importlib.util.find_spec('nlohmann_json').origin).parent / 'include')"
    OUTPUT_VARIABLE vantel_json_include RESULT_VARIABLE vantel_json_status ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT vantel_json_status EQUAL 0 OR NOT EXISTS "${vantel_json_include}/nlohmann/json.hpp")
    message(FATAL_ERROR "The nlohmann_json build requirement is not installed for ${Python_EXECUTABLE}; "
                        "build with pip, which installs the requirements of pyproject.toml")
  endif()
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  # Not a system directory: these headers must win over any copy in /usr/include.
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${vantel_json_include}")
  message(STATUS "nlohmann_json: headers of the build requirement in ${vantel_json_include}")
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_package(nlohmann_json 3.11 REQUIRED)
endif()
