#pragma once
// What the C interface's options handle holds, for every file of the filter family.
#include "parsing/filter_options.hpp"
#include "vantel_parlan/parlan.h"

struct ParlanFilterOptions {
    vantel_parlan::parsing::FilterOptions options;
};
