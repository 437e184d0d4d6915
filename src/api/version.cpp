// The run-time version of the C++ API.
#include "vantel_parlan/vantel_parlan.hpp"

namespace vantel_parlan {

std::string_view version() noexcept { return PARLAN_VERSION_STRING; }

}  // namespace vantel_parlan
