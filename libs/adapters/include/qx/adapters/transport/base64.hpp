#pragma once
// Base64 for proxy credentials and the quote streamer's frames.
//
//   base64_encode("user:pass");           // "dXNlcjpwYXNz"
//   decode_base64_lenient("CgRhYXBs\n");  // bytes; none for a byte outside both alphabets

#include <optional>
#include <string>
#include <string_view>

namespace qx::adapters {

// Standard Base64 with padding.
std::string base64_encode(std::string_view data);
// Standard and URL-safe alphabets mixed; blanks, line breaks and "=" skipped; spare
// bits dropped. None for any other byte.
std::optional<std::string> decode_base64_lenient(std::string_view text);

}  // namespace qx::adapters
