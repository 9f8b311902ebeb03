# Every external library comes from a Debian package (scripts/bootstrap).
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(pugixml REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(OpenSSL REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(CLI11 REQUIRED)
find_package(Threads REQUIRED)
# Stored JSON that is read often and grows with the history (the manifest).
find_package(simdjson REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# Workbook parts inflated whole, faster than libzip's streaming inflate.
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
# Debian builds cpp-httplib as a library; its .pc file carries the defines
# (OpenSSL, zlib, brotli) that the header must see.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
if(TARVEN_BUILD_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
endif()
if(TARVEN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
if(TARVEN_BUILD_GUI)
  pkg_check_modules(GTK3 IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT IMPORTED_TARGET webkit2gtk-4.1)
  if(NOT GTK3_FOUND OR NOT WEBKIT_FOUND)
    message(WARNING "GTK 3 or WebKitGTK 4.1 missing: the desktop launcher is not built")
    set(TARVEN_BUILD_GUI OFF)
  endif()
endif()

# ICU, yaml-cpp and pugixml as the product's modules link them: shared
# libraries, except in an executable whose TARVEN_STATIC_DEPS property is on,
# which gets Debian's static archives instead. The command line starts a
# thousand times a day in CI; from these C++ libraries the dynamic loader has
# thousands of symbols to bind before main, where a static link binds them
# once at build time (docs/performance.md, "Process start-up"). The choice is
# made per executable, so tests, benchmarks and the desktop launcher keep
# linking the shared libraries, and since the archives hang below the
# modules that use them, they come after those modules on the link line.
set(_tarven_static "$<BOOL:$<TARGET_PROPERTY:TARVEN_STATIC_DEPS>>")
set(_tarven_shared "$<NOT:${_tarven_static}>")
find_library(TARVEN_ICU_I18N_ARCHIVE NAMES libicui18n.a)
find_library(TARVEN_ICU_UC_ARCHIVE NAMES libicuuc.a)
find_library(TARVEN_ICU_DATA_ARCHIVE NAMES libicudata.a)
find_library(TARVEN_YAML_CPP_ARCHIVE NAMES libyaml-cpp.a)
set(TARVEN_STATIC_ARCHIVES_FOUND ON)
foreach(archive TARVEN_ICU_I18N_ARCHIVE TARVEN_ICU_UC_ARCHIVE
    TARVEN_ICU_DATA_ARCHIVE TARVEN_YAML_CPP_ARCHIVE)
  if(NOT ${archive})
    set(TARVEN_STATIC_ARCHIVES_FOUND OFF)
  endif()
endforeach()
if(NOT TARGET pugixml::static)
  set(TARVEN_STATIC_ARCHIVES_FOUND OFF)
endif()

add_library(tarven::icu INTERFACE IMPORTED)
add_library(tarven::yaml_cpp INTERFACE IMPORTED)
add_library(tarven::pugixml INTERFACE IMPORTED)
if(TARVEN_STATIC_ARCHIVES_FOUND)
  # i18n before uc before data: each archive needs the ones after it.
  set_property(TARGET tarven::icu PROPERTY INTERFACE_LINK_LIBRARIES
    "$<${_tarven_static}:${TARVEN_ICU_I18N_ARCHIVE};${TARVEN_ICU_UC_ARCHIVE};${TARVEN_ICU_DATA_ARCHIVE};${CMAKE_DL_LIBS}>"
    "$<${_tarven_shared}:ICU::i18n;ICU::uc;ICU::data>")
  set_property(TARGET tarven::yaml_cpp PROPERTY INTERFACE_LINK_LIBRARIES
    "$<${_tarven_static}:${TARVEN_YAML_CPP_ARCHIVE}>"
    "$<${_tarven_shared}:yaml-cpp>")
  set_property(TARGET tarven::pugixml PROPERTY INTERFACE_LINK_LIBRARIES
    "$<${_tarven_static}:pugixml::static>"
    "$<${_tarven_shared}:pugixml::shared>")
else()
  message(STATUS "static ICU, yaml-cpp or pugixml archives missing: "
    "the command line links the shared libraries")
  set_property(TARGET tarven::icu PROPERTY INTERFACE_LINK_LIBRARIES
    ICU::i18n ICU::uc ICU::data)
  set_property(TARGET tarven::yaml_cpp PROPERTY INTERFACE_LINK_LIBRARIES yaml-cpp)
  set_property(TARGET tarven::pugixml PROPERTY INTERFACE_LINK_LIBRARIES pugixml::pugixml)
endif()
