// The one translation unit that holds the compiled Asio, Beast and OpenSSL glue.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
