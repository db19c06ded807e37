#pragma once
// The helpers are public (storage trims identifiers with the same rule).
#include "qx/model/unicode_text.hpp"
