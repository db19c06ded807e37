// Asio's TLS support compiled once (see the runtime's asio_impl.cpp); here, because
// this library is the one that links OpenSSL.
#include <boost/asio/ssl/impl/src.hpp>
