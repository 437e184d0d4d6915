# The address and undefined-behaviour sanitizers apply to every target of the build, tests included,
# so that GoogleTest and the code under test share one runtime.
if(VANTEL_PARLAN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
