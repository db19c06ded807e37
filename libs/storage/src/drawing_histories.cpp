// Per provider and symbol, the price-basis history that carries drawings between bases.
#include "market_internal.hpp"
#include "store_lock.hpp"

namespace qx::storage {

using sql::Connection;

StorageResult<std::optional<DrawingBasisHistory>> Store::load_drawing_history(std::string_view provider_id,
                                                                              const SymbolId& symbol) {
  return locked([&](Connection& c) -> StorageResult<std::optional<DrawingBasisHistory>> {
    QX_TRY(auto stmt, c.prepare("SELECT payload FROM provider_drawing_histories WHERE provider_id=?1 AND symbol_id=?2"));
    QX_CHECK(stmt.bind_all(provider_id, symbol.to_string()));
    QX_TRY(bool row, stmt.step());
    if (!row) return std::optional<DrawingBasisHistory>{};
    QX_TRY(std::string payload, stmt.text(0));
    auto history = parse_drawing_basis_history_json(payload);
    if (!history) return tl::unexpected(StorageError::serialization(history.error().text()));
    return std::optional<DrawingBasisHistory>(std::move(*history));
  });
}

StorageStatus Store::save_drawing_history(std::string_view provider_id, const SymbolId& symbol,
                                          const DrawingBasisHistory& history) {
  // A history that would not read back is refused before any database work.
  auto payload = encode_drawing_basis_history_json_checked(history);
  if (!payload) return tl::unexpected(StorageError::serialization(payload.error().message()));
  return locked([&](Connection& c) -> StorageStatus {
    // A history never moves back: one that reaches less far than the stored one is dropped.
    QX_TRY(auto stmt, c.prepare("INSERT INTO provider_drawing_histories VALUES (?1,?2,?3) "
                                "ON CONFLICT(provider_id,symbol_id)\n"
                                "DO UPDATE SET payload=excluded.payload WHERE\n"
                                "json_extract(excluded.payload,'$.through') >= "
                                "json_extract(provider_drawing_histories.payload,'$.through')"));
    QX_CHECK(stmt.bind_all(provider_id, symbol.to_string(), *payload));
    QX_CHECK(stmt.execute());
    return {};
  });
}

}  // namespace qx::storage
