varnel_library(printer_ipp
  SOURCES printer_ipp.cc
  DEPS platform)

varnel_test(printer_ipp_test
  SOURCES printer_ipp_test.cc
  DEPS printer_ipp)

varnel_fuzz(printer_ipp_fuzz
  SOURCES printer_ipp_fuzz.cc
  DEPS printer_ipp)

varnel_bench(printer_ipp_bench
  SOURCES printer_ipp_bench.cc
  DEPS printer_ipp)
