#pragma once

// Environment access of the module: the core's `tarvox::get_env`, read at every call.
#include "tarvox/base/env.hpp"
