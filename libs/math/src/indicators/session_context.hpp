/*
 * Declares the factory that builds the relative strength engine against a benchmark.
 */
#pragma once

#include <memory>

#include "qx/math/indicator_factory.hpp"

namespace qx::indicators_detail {

std::unique_ptr<IndicatorEngine> make_rs(const RsSpec& s, IndicatorBenchmark bench);

}  // namespace qx::indicators_detail
