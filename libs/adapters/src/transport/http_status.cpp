// Status texts stay apart from the client so that code reading replies can name a
// status without linking the transfer machinery.
#include "qx/adapters/transport/http.hpp"

#include <string>

namespace qx::adapters {

// Turns a numeric HTTP status into the number, a space and a reason phrase, so 404 gives "404 Not
// Found". The phrase comes from the fixed table in the switch and depends on the number alone, not
// on any wording a server sent with it. A number without an entry still gives readable text
// instead of an error, and no state is kept between calls.
std::string status_with_reason(std::uint16_t status) {
  // Null means no phrase was found. Otherwise it points at a string literal, which lives as long
  // as the program, so nothing is copied or freed here.
  const char* r = nullptr;
  // Every entry needs its break: without the one after 404, `r` would be overwritten and read
  // "Method Not Allowed". A number listed twice does not compile.
  switch (status) {
    case 100: r = "Continue"; break;
    case 101: r = "Switching Protocols"; break;
    case 102: r = "Processing"; break;
    case 200: r = "OK"; break;
    case 201: r = "Created"; break;
    case 202: r = "Accepted"; break;
    case 203: r = "Non Authoritative Information"; break;
    case 204: r = "No Content"; break;
    case 205: r = "Reset Content"; break;
    case 206: r = "Partial Content"; break;
    case 207: r = "Multi-Status"; break;
    case 208: r = "Already Reported"; break;
    case 226: r = "IM Used"; break;
    case 300: r = "Multiple Choices"; break;
    case 301: r = "Moved Permanently"; break;
    case 302: r = "Found"; break;
    case 303: r = "See Other"; break;
    case 304: r = "Not Modified"; break;
    case 305: r = "Use Proxy"; break;
    case 307: r = "Temporary Redirect"; break;
    case 308: r = "Permanent Redirect"; break;
    case 400: r = "Bad Request"; break;
    case 401: r = "Unauthorized"; break;
    case 402: r = "Payment Required"; break;
    case 403: r = "Forbidden"; break;
    case 404: r = "Not Found"; break;
    case 405: r = "Method Not Allowed"; break;
    case 406: r = "Not Acceptable"; break;
    case 407: r = "Proxy Authentication Required"; break;
    case 408: r = "Request Timeout"; break;
    case 409: r = "Conflict"; break;
    case 410: r = "Gone"; break;
    case 411: r = "Length Required"; break;
    case 412: r = "Precondition Failed"; break;
    case 413: r = "Payload Too Large"; break;
    case 414: r = "URI Too Long"; break;
    case 415: r = "Unsupported Media Type"; break;
    case 416: r = "Range Not Satisfiable"; break;
    case 417: r = "Expectation Failed"; break;
    case 418: r = "I'm a teapot"; break;
    case 421: r = "Misdirected Request"; break;
    case 422: r = "Unprocessable Entity"; break;
    case 423: r = "Locked"; break;
    case 424: r = "Failed Dependency"; break;
    case 426: r = "Upgrade Required"; break;
    case 428: r = "Precondition Required"; break;
    case 429: r = "Too Many Requests"; break;
    case 431: r = "Request Header Fields Too Large"; break;
    case 451: r = "Unavailable For Legal Reasons"; break;
    case 500: r = "Internal Server Error"; break;
    case 501: r = "Not Implemented"; break;
    case 502: r = "Bad Gateway"; break;
    case 503: r = "Service Unavailable"; break;
    case 504: r = "Gateway Timeout"; break;
    case 505: r = "HTTP Version Not Supported"; break;
    case 506: r = "Variant Also Negotiates"; break;
    case 507: r = "Insufficient Storage"; break;
    case 508: r = "Loop Detected"; break;
    case 510: r = "Not Extended"; break;
    case 511: r = "Network Authentication Required"; break;
    // Gaps inside the ranges, such as 306 or 509, land here just like 0 or 999, and leave `r`
    // null.
    default: break;
  }
  // The null test has to stay, since appending a null `const char*` to a string is undefined
  // behaviour. The parentheses are needed too, because `+` binds tighter than `?:`. For 306 the
  // result is "306 <unknown status code>".
  return std::to_string(status) + " " + (r ? r : "<unknown status code>");
}

}  // namespace qx::adapters
