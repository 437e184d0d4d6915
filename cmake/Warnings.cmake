# Every target of the project builds warning-free with these.
function(vantel_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wpedantic>)
  if(VANTEL_PARLAN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
