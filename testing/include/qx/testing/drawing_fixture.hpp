// The stored drawing the storage and application tests write when any plain drawing will do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qx/model/drawing.hpp"

namespace qx::test {

// A white trend line from (1000, 10) to (2000, 12) on `symbol` (canonical text).
inline DrawingObject trend_line(std::string id, const std::string& symbol, std::uint64_t revision = 1) {
  DrawingObject d;
  d.id = std::move(id);
  d.symbol_id = *SymbolId::parse(symbol);
  d.kind = DrawingKind::TrendLine;
  d.anchors = {{1000, 10.0, std::nullopt}, {2000, 12.0, std::nullopt}};
  d.style.color = "#ffffff";
  d.style.line_width = 1.0f;
  d.revision = revision;
  return d;
}

}  // namespace qx::test
