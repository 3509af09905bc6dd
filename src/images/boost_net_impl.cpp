// The compiled parts of Boost.Asio and Boost.Beast, built once here instead of
// inline in every source that uses them (their separate-compilation mode; the
// library's CMakeLists.txt defines the switches for every user).
#include <utility>  // Boost 1.74 asio needs std::exchange declared first under C++20

#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
