// The non-template parts of Asio and Beast (schedulers, reactors, socket calls, the
// HTTP parser, SHA-1, ...), compiled once for the whole program instead of in every
// file that includes them. The build defines BOOST_ASIO_SEPARATE_COMPILATION and
// BOOST_BEAST_SEPARATE_COMPILATION everywhere.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
