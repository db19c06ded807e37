#pragma once
// Percent-encoding of one URL component (a query value, a path segment), so that text
// from users or sources can never add, cut or redirect parts of an address.
//
//   "/v8/finance/chart/" + percent_encode(symbol)      // "^GSPC" -> "%5EGSPC"
//   "/bot" + percent_encode(token, ":") + "/sendMessage" // "1:a/b" -> "1:a%2Fb"

#include <string>
#include <string_view>

namespace qx {

// The text with every byte but the unreserved ASCII ones (A-Z a-z 0-9 "-" "." "_" "~")
// and those in `also_keep` written as "%XX" in upper-case hex. Bytes above 0x7F are
// encoded one by one, so UTF-8 text comes out as its byte sequence ("é" -> "%C3%A9").
// A space is "%20", never "+".
std::string percent_encode(std::string_view text, std::string_view also_keep = {});

}  // namespace qx
