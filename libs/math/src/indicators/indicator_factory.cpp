/*
 * Builds the engine that computes an indicator by visiting the spec's variant with a function
 * object that has an overload for each spec type. The public create functions all end in one
 * private helper and differ only in the market, anchor and benchmark they hand it. Resolving a
 * text reference uses the same helper: its hash is parsed into a spec, an engine is built from
 * that, and the engine's output keys are searched for the one the reference names.
 */
#include "qx/math/indicator_factory.hpp"

#include "indicators/engine_base.hpp"
#include "indicators/session_context.hpp"

namespace qx {

namespace {

// The visitor holds references and a raw pointer, so it must not outlive the arguments of create,
// which uses it as a temporary inside one std::visit call. A new alternative in the variant needs
// an overload here, or the visit does not compile.
struct Maker {
  ExchangeZone zone;
  const VwapAnchor& anchor;
  IndicatorBenchmark* benchmark;  // null: none
  const IndicatorSpec& spec;

  using Ptr = std::unique_ptr<IndicatorEngine>;
  Ptr operator()(const SmaSpec& s) const { return indicators_detail::make_sma(s); }
  Ptr operator()(const EmaSpec& s) const { return indicators_detail::make_ema(s); }
  Ptr operator()(const WmaSpec& s) const { return indicators_detail::make_wma(s); }
  Ptr operator()(const BollSpec& s) const { return indicators_detail::make_boll(s); }
  Ptr operator()(const VwapSpec& s) const { return indicators_detail::make_vwap(s, zone, anchor); }
  Ptr operator()(const VolSpec& s) const { return indicators_detail::make_vol(s); }
  Ptr operator()(const MacdSpec& s) const { return indicators_detail::make_macd(s); }
  Ptr operator()(const RsiSpec& s) const { return indicators_detail::make_rsi(s); }
  Ptr operator()(const RsSpec& s) const {
    // The handles are moved out through the pointer, which a const method allows because only the
    // pointer itself is const. The caller's object is left moved-from, so one benchmark serves one
    // engine. With no benchmark the engine gets a default-constructed one instead of an error.
    IndicatorBenchmark b = benchmark ? std::move(*benchmark) : IndicatorBenchmark{};
    return indicators_detail::make_rs(s, std::move(b));
  }
  Ptr operator()(const KdjSpec& s) const { return indicators_detail::make_kdj(s); }
  Ptr operator()(const AtrSpec& s) const { return indicators_detail::make_atr(s); }
  Ptr operator()(const ObvSpec& s) const { return indicators_detail::make_obv(s); }
  Ptr operator()(const AdxSpec& s) const { return indicators_detail::make_adx(s); }
  Ptr operator()(const SuperTrendSpec& s) const { return indicators_detail::make_supertrend(s); }
  Ptr operator()(const EmaRibbonSpec& s) const { return indicators_detail::make_ema_ribbon(s); }
  Ptr operator()(const SessionHlSpec& s) const { return indicators_detail::make_session_hl(s, zone); }
  Ptr operator()(const DonchianSpec& s) const { return indicators_detail::make_donchian(s); }
  Ptr operator()(const FvgSpec& s) const { return indicators_detail::make_fvg(s); }
  Ptr operator()(const SmcSpec& s) const { return indicators_detail::make_smc(s); }
  // The placeholder is given the whole spec, not the visited alternative, which is why the visitor
  // carries `spec` as well.
  Ptr operator()(const CustomSpec&) const { return std::make_unique<PlaceholderEngine>(spec); }
};

std::unique_ptr<IndicatorEngine> create(const IndicatorSpec& spec, Market market, const VwapAnchor& anchor,
                                        IndicatorBenchmark* benchmark) {
  return std::visit(Maker{exchange_zone(market), anchor, benchmark, spec}, spec.params);
}

}  // namespace

// The benchmark is taken by value so that building an RS engine can move from it without touching
// the caller's own copy.
std::unique_ptr<IndicatorEngine> create_indicator_engine(const IndicatorSpec& spec, Market market,
                                                         const VwapAnchor& anchor,
                                                         std::optional<IndicatorBenchmark> benchmark) {
  // Engines of other kinds hand the benchmark handles back when `benchmark` goes.
  return create(spec, market, anchor, benchmark ? &*benchmark : nullptr);
}

std::unique_ptr<IndicatorEngine> create_indicator_engine_plain(const IndicatorSpec& spec, Market market,
                                                               const VwapAnchor& anchor) {
  return create(spec, market, anchor, nullptr);
}

// With no market to go by, the zone is the one for CRYPTO and the anchor is a default one; an RS
// spec passed here gets an empty benchmark.
std::unique_ptr<IndicatorEngine> create_indicator_engine_continuous(const IndicatorSpec& spec) {
  return create(spec, Market::CRYPTO, VwapAnchor{}, nullptr);
}

IndicatorResult<ResolvedIndicator> resolve_indicator_ref(const ValueRef& value_ref, Market market,
                                                         std::optional<IndicatorBenchmark> benchmark) {
  if (!value_ref.is_indicator()) return tl::unexpected(IndicatorError::not_indicator_ref(value_ref.to_string()));
  auto spec = IndicatorSpec::parse_hash(value_ref.spec_hash());
  if (!spec) return tl::unexpected(std::move(spec.error()));
  // Noted now but reported only after the output key is found, so a wrong key on an RS reference
  // is told as an unknown key even when the benchmark is lacking too.
  const bool lacks_benchmark = spec->get<RsSpec>() != nullptr && !benchmark;
  auto engine = create(*spec, market, VwapAnchor{}, benchmark ? &*benchmark : nullptr);
  // The valid keys are known only to a built engine, so one is made even for a reference that
  // turns out to be wrong; it is then dropped on return.
  const auto keys = engine->output_keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == value_ref.output_key()) {
      if (lacks_benchmark) return tl::unexpected(IndicatorError::benchmark_unavailable(value_ref.spec_hash()));
      ResolvedIndicator r;
      r.index = i;
      // The key is copied into its own string before the engine is moved into the result.
      r.output_key = std::string(keys[i]);
      r.engine = std::move(engine);
      return r;
    }
  }
  return tl::unexpected(IndicatorError::unknown_output_key(value_ref.spec_hash(), value_ref.output_key()));
}

}  // namespace qx
