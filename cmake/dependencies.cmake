# Third-party libraries, each as an imported target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(pugixml REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)  # CRC-64 of the local storage service and the bench
# Decoding the host's ring tone (WAV, AIFF, FLAC, Ogg, MP3, ...).
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)

if(DORIDORAZ_TESTS)
  find_package(GTest REQUIRED)
endif()
if(DORIDORAZ_BENCH)
  find_package(benchmark REQUIRED)
endif()
