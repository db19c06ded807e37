#pragma once
// The error of a record that cannot be stored or sent as it is. Its message() is the
// text the caller reports, fixed when the error is made; the kind says why, and `field`
// names the offending text or number where the check knows it.
//
//   if (auto ok = check_journal_entry_storable(entry); !ok)
//     return tl::unexpected(StorageError::invalid_input(ok.error().message()));

#include <cstdint>
#include <string>
#include <utility>

#include "qx/model/refusal.hpp"

namespace qx {

struct RecordError {
  enum class Kind : std::uint8_t {
    NotUtf8,    // a text is not well-formed UTF-8, so its JSON would not read back
    NotFinite,  // a number the reader requires is not finite, so its JSON would not read back
    Invalid,    // a field breaks a rule of the record (an empty id, too few anchors, ...)
  };

  Kind kind = Kind::Invalid;
  std::string text;
  std::string field;  // "notes", "raw[1].scale"; empty where the check does not say

  const std::string& message() const { return text; }
  // The page is shown these as they are: they tell of data no screen of ours sends.
  Refusal refusal() const { return text; }

  static RecordError not_utf8(std::string t, std::string field = {}) {
    return {Kind::NotUtf8, std::move(t), std::move(field)};
  }
  static RecordError not_finite(std::string t, std::string field = {}) {
    return {Kind::NotFinite, std::move(t), std::move(field)};
  }
  static RecordError invalid(std::string t) { return {Kind::Invalid, std::move(t), {}}; }

  bool operator==(const RecordError&) const = default;
};

}  // namespace qx
