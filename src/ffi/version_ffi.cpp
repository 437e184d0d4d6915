// The run-time version and the release of strings handed out alone.
#include "ffi/c_strings.hpp"
#include "vantel_parlan/parlan.h"

extern "C" {

const char* parlan_version(void) { return PARLAN_VERSION_STRING; }

void parlan_string_free(char* text) { vantel_parlan::ffi::free_c_string(text); }

}  // extern "C"
