/*
 * Turns a page's data-source calls into calls on the object from ctx.sources() and its results
 * into replies. A body that searches, checks or changes something reads its arguments, awaits one
 * operation, and answers with the refusal of a failure or the JSON of the result. The two bodies
 * that change providers also take a place from place_change before they first suspend and pass it
 * along with the change, so the order of competing changes is settled before any waiting starts.
 */
#include "commands/source_commands.hpp"

#include "qx/model/json_write.hpp"
#include "sources/sources.hpp"

namespace qx::app::bodies {

namespace {

// Shared by both searches. A search that matched nothing is no failure here: its empty list is
// encoded like any other.
platform::Reply symbols_reply(const sources::Symbols& found) {
  if (!found) return platform::Reply::error(found.error().refusal());
  return platform::Reply::json(json::encode_symbol_info_list_json(*found));
}

platform::Reply status_reply(const tl::expected<ProviderStatus, sources::SourceError>& status) {
  if (!status) return platform::Reply::error(status.error().refusal());
  return platform::Reply::json(encode_provider_status_json(*status));
}

}  // namespace

// The arguments are named locals rather than temporaries of the co_await expressions:
// GCC 12 mishandles some temporaries that live across a suspension.

rt::Task<platform::Reply> list_symbols(CommandContext& ctx) {
  auto sources = ctx.sources();
  // An absent query becomes the empty text, while search_local_symbols reads its query as a
  // required argument. An absent market or provider stays an empty optional, so the search can
  // tell "not given" from a value.
  auto query = ctx.opt_arg<std::string>("query").value_or("");
  const auto market = ctx.opt_arg<Market>("market");
  auto provider = ctx.opt_arg<std::string>("providerId");
  auto found = co_await sources->search(std::move(query), market, std::move(provider));
  co_return symbols_reply(found);
}

rt::Task<platform::Reply> search_local_symbols(CommandContext& ctx) {
  auto sources = ctx.sources();
  auto query = ctx.arg<std::string>("query");
  const auto market = ctx.opt_arg<Market>("market");
  auto found = co_await sources->search_local(std::move(query), market);
  co_return symbols_reply(found);
}

rt::Task<platform::Reply> verify_symbol_source(CommandContext& ctx) {
  auto sources = ctx.sources();
  auto symbol = ctx.arg<SymbolId>("symbol");
  // A successful check answers with the quote it obtained, not with a bare yes.
  auto quote = co_await sources->verify(std::move(symbol));
  if (!quote) co_return platform::Reply::error(quote.error().refusal());
  co_return platform::Reply::json(encode_quote_snapshot_json(*quote));
}

rt::Task<platform::Reply> bridge_listing(CommandContext& ctx) {
  auto sources = ctx.sources();
  auto symbol = ctx.arg<SymbolId>("symbol");
  auto listed = co_await sources->bridge_listing(std::move(symbol));
  if (!listed) co_return platform::Reply::error(listed.error().refusal());
  co_return platform::Reply::json(json::encode_symbol_info_json(*listed));
}

rt::Task<platform::Reply> list_provider_statuses(CommandContext& ctx) {
  // Nothing is awaited: the statuses are read and answered in one go.
  co_return platform::Reply::json(encode_provider_status_list_json(ctx.sources()->statuses()));
}

rt::Task<platform::Reply> update_provider_config(CommandContext& ctx) {
  ProviderChange change;
  change.provider_id = ctx.arg<std::string>("providerId");
  change.enabled = ctx.arg<bool>("enabled");
  change.api_key = ctx.opt_arg<std::string>("apiKey");
  // Key removal has its own flag, false when absent. An empty api_key optional therefore means
  // only that no key was sent, and apply_change can tell that apart from a request to clear the
  // key.
  change.clear_api_key = ctx.opt_arg<bool>("clearApiKey").value_or(false);
  change.endpoint_url = ctx.opt_arg<std::string>("endpointUrl");
  auto sources = ctx.sources();
  // Taken before the co_await, so that the place reflects when this call got here and not when its
  // work ends.
  const auto place = sources->place_change();
  auto status = co_await sources->apply_change(std::move(change), place, false);
  co_return status_reply(status);
}

rt::Task<platform::Reply> add_market_api(CommandContext& ctx) {
  auto sources = ctx.sources();
  const auto market = ctx.arg<Market>("market");
  auto address = ctx.arg<std::string>("endpointUrl");
  auto api_key = ctx.opt_arg<std::string>("apiKey");
  auto hint = ctx.opt_arg<std::string>("providerHint");
  // The probes may wait long on an address that does not answer: the page's other
  // provider calls go ahead, and a change sent after this one that takes effect stands
  // over it.
  const auto placed = sources->place_change();
  // Must follow place_change: if other calls were let in first, a later one could take its place
  // ahead of this one. The arguments are all read by now as well.
  ctx.let_next_in();
  auto status =
      co_await sources->add_market_api(market, std::move(address), std::move(api_key), std::move(hint), placed);
  co_return status_reply(status);
}

rt::Task<platform::Reply> fetch_bridge_studies(CommandContext& ctx) {
  auto sources = ctx.sources();
  // Passed on as the page's text, not as the SymbolId that verify_symbol_source and bridge_listing
  // read.
  auto symbol = ctx.arg<std::string>("symbol");
  auto timeframe = ctx.arg<std::string>("timeframe");
  auto studies = co_await sources->bridge_studies(std::move(symbol), std::move(timeframe));
  if (!studies) co_return platform::Reply::error(studies.error().refusal());
  co_return platform::Reply::json(encode_bridge_studies_json(*studies));
}

}  // namespace qx::app::bodies
