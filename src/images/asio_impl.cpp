// The compiled part of Boost.Asio, built once here instead of inline in every
// source that uses it (its separate-compilation mode; the library's
// CMakeLists.txt defines the switch for every user). Beast's is in
// beast_impl.cpp, so that neither source is long to compile.
#include <utility>  // Boost 1.74 asio needs std::exchange declared first under C++20

#include <boost/asio/impl/src.hpp>
