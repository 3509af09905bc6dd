# Third-party libraries, all from Debian packages (scripts/debian-packages.txt).
# Each is found here only once a source includes it.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
pkg_check_modules(MAGICKPP REQUIRED IMPORTED_TARGET Magick++)
# Magick++'s pkg-config file asks its users to compile with -fopenmp. No source
# here uses OpenMP (ImageMagick's own libraries bring theirs), and the flag
# would make the tests' precompiled header unusable for sources that include it.
get_target_property(_magick_opts PkgConfig::MAGICKPP INTERFACE_COMPILE_OPTIONS)
if(_magick_opts)
  list(REMOVE_ITEM _magick_opts -fopenmp)
  set_target_properties(PkgConfig::MAGICKPP PROPERTIES INTERFACE_COMPILE_OPTIONS "${_magick_opts}")
endif()
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(ZLIB REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
find_package(Boost 1.74 REQUIRED)
find_package(TCL REQUIRED)
find_library(MODEST_LIBRARY NAMES modest REQUIRED)
find_path(MODEST_INCLUDE_DIR NAMES modest/modest.h REQUIRED)
add_library(modest_lib INTERFACE)
target_link_libraries(modest_lib INTERFACE ${MODEST_LIBRARY})
target_include_directories(modest_lib INTERFACE ${MODEST_INCLUDE_DIR})
