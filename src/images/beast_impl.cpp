// The compiled part of Boost.Beast (its separate-compilation mode; see
// asio_impl.cpp).
#include <utility>  // Boost 1.74 asio needs std::exchange declared first under C++20

#include <boost/beast/src.hpp>
