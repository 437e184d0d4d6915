#pragma once
// The parameter value handlers of the JSON tool-call reader are members of ActionFilter
// (action_filter.hpp) and live in param_filter.cpp; this header names the piece they share.
#include "parsing/action_filter.hpp"
